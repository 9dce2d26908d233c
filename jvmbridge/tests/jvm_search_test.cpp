// Finding libjvm.so below Java homes and PATH entries.
#include <elf.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "jvmhost/jvm_host.h"
#include "test_support.h"

namespace {

// A file that passes for a 64-bit library of this machine (or, with
// bits32, a 32-bit one).
std::string FakeLibrary(const testsupport::TempDir& dir, const std::string& name, bool bits32 = false) {
  std::string header(sizeof(Elf64_Ehdr), '\0');
  auto* ehdr = reinterpret_cast<Elf64_Ehdr*>(header.data());
  memcpy(ehdr->e_ident, ELFMAG, SELFMAG);
  ehdr->e_ident[EI_CLASS] = bits32 ? ELFCLASS32 : ELFCLASS64;
  ehdr->e_machine = EM_X86_64;
#if defined(__aarch64__)
  ehdr->e_machine = EM_AARCH64;
#endif
  return dir.write(name, header);
}

TEST(JvmSearch, JavaHomeIsSearchedDepthFirstPassingOverDemoAnd32Bit) {
  testsupport::TempDir dir;
  FakeLibrary(dir, "home/demo/libjvm.so");
  FakeLibrary(dir, "home/lib/client/libjvm.so", true);
  const std::string wanted = FakeLibrary(dir, "home/lib/server/libjvm.so");
  std::string found;
  ASSERT_TRUE(jvmhost::FindJvmLibrary(dir.file("home"), true, &found));
  EXPECT_EQ(found, wanted);
  EXPECT_FALSE(jvmhost::FindJvmLibrary(dir.file("home/demo"), false, &found));
  EXPECT_EQ(found, "");
}

TEST(JvmSearch, PathEntryCountsOnlyWithTheLauncher) {
  testsupport::TempDir dir;
  const std::string wanted = FakeLibrary(dir, "jdk/lib/server/libjvm.so");
  const std::string launcher = dir.write("jdk/bin/java", "#!/bin/sh\n");
  chmod(launcher.c_str(), 0755);
  // A link elsewhere (as /usr/bin/java is) leads to the real Java home.
  ASSERT_EQ(mkdir(dir.file("usrbin").c_str(), 0755), 0);
  ASSERT_EQ(symlink(launcher.c_str(), dir.file("usrbin/java").c_str()), 0);
  std::string found;
  EXPECT_TRUE(jvmhost::FindJvmLibrary(dir.file("jdk/bin"), false, &found));
  EXPECT_EQ(found, wanted);
  EXPECT_TRUE(jvmhost::FindJvmLibrary(dir.file("usrbin/"), false, &found));
  EXPECT_EQ(found, wanted);
  // The Java home itself holds no launcher: not used.
  EXPECT_FALSE(jvmhost::FindJvmLibrary(dir.file("jdk"), false, &found));
}

TEST(JvmSearch, InstalledVmsStartWithJavaHome) {
  testsupport::TempDir dir;
  const std::string wanted = FakeLibrary(dir, "jdk/lib/server/libjvm.so");
  testsupport::ScopedEnv home("JAVA_HOME", dir.file("jdk"));
  testsupport::ScopedEnv path("PATH", std::string("/nonexistent:"));
  auto list = jvmhost::ListInstalledJvms();
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.front(), wanted);
}

}  // namespace
