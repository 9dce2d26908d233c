// restfilter starting watchsvc when no monitor holds its lock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "adaptercommon/contract_exports.h"
#include "baselib/process.h"
#include "fake_tika_server.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

void collect(void* user, int, int, const char* text) { static_cast<std::string*>(user)->append(text).append("\n"); }

TEST(RestfilterMonitorStart, MissingWatchsvcIsLoggedAndTheConversionGoesOn) {
  testsupport::TempDir dir;
  testsupport::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path());
  faketika::FakeTikaServer server([](const faketika::Request&) {
    faketika::Response r;
    r.headers.push_back("X-ZODEZOD-DONE: 1");
    return r;
  });
  ASSERT_TRUE(server.ok());
  std::string log;
  InitializeAdapter();
  SetLogCallback(collect, 5, &log);
  SetAdapterProperty("TikaServerPort", std::to_string(server.port()).c_str());
  std::string path = dir.write("a.txt", "text");
  ConversionHandle h = ConversionOpenFile(1, path.c_str());
  EXPECT_EQ(Convert(h, nullptr), 0);
  ConversionClose(h);
  SetLogCallback(nullptr, 0, nullptr);
  UninitializeAdapter();

  char self[1024];
  ASSERT_NE(GetExecutablePath(self, sizeof self), nullptr);
  EXPECT_NE(log.find(std::string("tikaserver/startserver/access: File not found: ") + self + "/watchsvc"),
            std::string::npos) << log;
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].path, "/text");
}

// The probe program, copied beside a fake watchsvc, starts it with the log
// level and polls /status until the fake server comes up.
TEST(RestfilterMonitorStart, StartsWatchsvcBesideTheProgramAndWaitsForTheServer) {
  testsupport::TempDir dir;
  testsupport::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path());
  std::string bin = dir.path() + "/bin";
  fs::create_directories(bin);
  fs::copy_file(testsupport::testBinDir() + "/restfilter_start_probe", bin + "/restfilter_start_probe");
  std::string script = dir.write("bin/watchsvc",
                                 "#!/bin/sh\n"
                                 "here=$(dirname \"$0\")\n"
                                 "printf '%s\\n' \"$@\" > \"$here/watchsvc.args\"\n"
                                 "sleep 0.3\n"
                                 ": > \"$here/started\"\n");
  ASSERT_EQ(chmod(script.c_str(), 0755), 0);

  std::string outPath = dir.file("probe.out");
  int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(out, 0);
  std::string probe = bin + "/restfilter_start_probe";
  const char* argv[] = {probe.c_str(), bin.c_str(), nullptr};
  uint32_t pid = 0;
  EXPECT_EQ(KvoExecArgv(argv, 1, -1, out, out, &pid), 0u);
  close(out);

  std::string output = testsupport::readFile(outPath);
  EXPECT_EQ(testsupport::readFile(bin + "/watchsvc.args"), "-loglevel\n5\n");
  EXPECT_NE(output.find("4/0 tikaserver/startserver: Started watchsvc (pid: "), std::string::npos) << output;
  EXPECT_NE(output.find("4/2003 tikaserver/Convert: The Tika server is not yet up and running. Waiting..."),
            std::string::npos) << output;
  EXPECT_EQ(output.find("status requests=0"), std::string::npos) << output;
  EXPECT_NE(output.find("result=0"), std::string::npos) << output;
}

}  // namespace
