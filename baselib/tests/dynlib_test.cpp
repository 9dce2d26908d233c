/*
 * Tests the dynamic library wrapper: LoadDynLib opens a shared object into a DynLib handle,
 * LoadProc looks up a symbol in it, and UnloadDynLib closes it. GetDynLoadError, GetDynLoadErrorV,
 * GetDLError and KvoGetErrorText turn the last failure, or errno, into text. The fixture library
 * libproc_answer.so lies in the test binary directory and exports kvo_test_answer, which returns
 * 42. Failed calls set their output pointers to null and record error text for the calling thread;
 * a later errno change replaces that text.
 */
#include "baselib/dynlib.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <filesystem>
#include <string>
#include <thread>

#include "test_support.h"

namespace {

std::string answerLibrary() {
  return testsupport::testBinDir() + "/libproc_answer.so";
}

std::string loadError() {
  char buffer[512];
  // The returned text is what GetDynLoadError wrote into the buffer, copied into a std::string.
  return GetDynLoadError(buffer, sizeof buffer);
}

TEST(DynLib, LoadsLooksUpAndUnloads) {
  DynLib* lib = nullptr;
  ASSERT_EQ(LoadDynLib(answerLibrary().c_str(), &lib), DYNLIB_OK) << loadError();
  ASSERT_NE(lib, nullptr);
  void* address = nullptr;
  ASSERT_EQ(LoadProc(lib, 0, "kvo_test_answer", &address), DYNLIB_OK);
  ASSERT_NE(address, nullptr);
  EXPECT_EQ(reinterpret_cast<int (*)()>(address)(), 42);

  // Preset to a non-null value so the check shows that a failed lookup clears it.
  address = reinterpret_cast<void*>(1);
  EXPECT_EQ(LoadProc(lib, 0, "no_such_routine", &address), DYNLIB_SYMBOL_MISSING);
  EXPECT_EQ(address, nullptr);
  // The error text of a failed lookup names the missing symbol.
  EXPECT_NE(loadError().find("no_such_routine"), std::string::npos) << loadError();
  EXPECT_EQ(UnloadDynLib(lib), 0);
}

// Handles the library handed out are used at once; anything else is probed,
// so a pointer into unreadable memory is refused, never read.
TEST(DynLib, HandlesInUnreadableMemoryAreRefused) {
  // A PROT_NONE page faults on any read, so reaching the checks proves the handle was refused
  // without being read.
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  auto* bogus = static_cast<DynLib*>(page);
  void* address = reinterpret_cast<void*>(1);
  EXPECT_EQ(LoadProc(bogus, 0, "kvo_test_answer", &address), DYNLIB_SYMBOL_MISSING);
  EXPECT_EQ(address, nullptr);
  EXPECT_EQ(UnloadDynLib(bogus), -1);
  munmap(page, 4096);
}

TEST(DynLib, FailedLoadGivesNullHandleAndTheLoadersWords) {
  testsupport::TempDir dir;
  // Preset so the check shows that a failed load writes null.
  DynLib* lib = reinterpret_cast<DynLib*>(1);
  std::string missing = dir.file("libmissing.so");
  EXPECT_EQ(LoadDynLib(missing.c_str(), &lib), DYNLIB_LOAD_FAILED);
  EXPECT_EQ(lib, nullptr);
  std::string text = loadError();
  EXPECT_NE(text.find(missing), std::string::npos) << text;
  EXPECT_NE(text.find("No such file"), std::string::npos) << text;
  // GetDLError gives the same text without a caller buffer.
  EXPECT_STREQ(GetDLError(), text.c_str());

  // Not a library at all.
  std::string junk = dir.write("libjunk.so", "not an ELF file");
  EXPECT_EQ(LoadDynLib(junk.c_str(), &lib), DYNLIB_LOAD_FAILED);
  EXPECT_NE(loadError().find(junk), std::string::npos);

  // Once another call fails, the words describe that failure instead.
  errno = EACCES;
  // The errno set after the failed load decides the text from now on.
  EXPECT_EQ(loadError(), "Permission denied");
}

TEST(DynLib, PathLongerThanTheRecordStillLoads) {
  testsupport::TempDir dir;
  std::string deep = dir.path();
  while (deep.size() < 300) deep += "/" + std::string(60, 'd');
  std::filesystem::create_directories(deep);
  std::string copy = deep + "/libproc_answer.so";
  std::filesystem::copy_file(answerLibrary(), copy);
  DynLib* lib = nullptr;
  ASSERT_EQ(LoadDynLib(copy.c_str(), &lib), DYNLIB_OK) << loadError();
  void* address = nullptr;
  EXPECT_EQ(LoadProc(lib, 0, "kvo_test_answer", &address), DYNLIB_OK);
  UnloadDynLib(lib);
}

TEST(DynLib, BadHandlesAreRefused) {
  void* address = reinterpret_cast<void*>(1);
  EXPECT_EQ(LoadProc(nullptr, 0, "x", &address), DYNLIB_SYMBOL_MISSING);
  EXPECT_EQ(address, nullptr);
  // A null path with a null output is refused; the next two calls show that null handles are
  // ignored.
  EXPECT_EQ(LoadDynLib(nullptr, nullptr), DYNLIB_LOAD_FAILED);
  UnloadDynLib(nullptr);
  ReleaseDynLibHandle(nullptr);
}

TEST(DynLib, NumberedInsertsInAPathAreNotFilled) {
  testsupport::TempDir dir;
  std::string missing = dir.file("lib%1.so");
  DynLib* lib = nullptr;
  ASSERT_EQ(LoadDynLib(missing.c_str(), &lib), DYNLIB_LOAD_FAILED);
  char buffer[512];
  std::string text = GetDynLoadErrorV(buffer, sizeof buffer, "jvm");
  EXPECT_NE(text.find("lib%1.so"), std::string::npos) << text;
  // "%1" stays literal, and the extra argument to GetDynLoadErrorV is never put into the text.
  EXPECT_EQ(text.find("jvm"), std::string::npos) << text;
}

TEST(DynLoadError, DescribesErrnoAndCutsToTheBuffer) {
  // A fresh thread has no failed load of its own.
  std::thread([] {
    errno = ENOENT;
    char small[8];
    // An 8-byte buffer holds 7 characters and the NUL, so the text is cut to "No such".
    EXPECT_STREQ(GetDynLoadError(small, sizeof small), "No such");
    errno = 99999;
    char buffer[64];
    // An errno with no known text gives the fixed "Unknown error." text.
    EXPECT_STREQ(GetDynLoadError(buffer, sizeof buffer), "Unknown error.");
    errno = 99999;
    EXPECT_STREQ(GetDynLoadErrorV(buffer, sizeof buffer, "x"), "Unknown error.");
    errno = EACCES;
    EXPECT_STREQ(GetDynLoadErrorV(buffer, sizeof buffer, "x"), "Permission denied");
  }).join();
}

TEST(ErrorText, CopiesCutsAndRefuses) {
  char buffer[64];
  // The return value is the length copied, 25 for this message.
  EXPECT_EQ(KvoGetErrorText(ENOENT, buffer, sizeof buffer), 25);
  EXPECT_STREQ(buffer, "No such file or directory");

  // A number of 0 or -1 means the current errno is described.
  for (int current : {0, -1}) {
    errno = EACCES;
    EXPECT_EQ(KvoGetErrorNumber(), EACCES);
    ASSERT_GT(KvoGetErrorText(current, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "Permission denied") << current;
  }

  char ten[10];
  // A 10-byte buffer keeps 9 characters and returns 9.
  EXPECT_EQ(KvoGetErrorText(ENOENT, ten, sizeof ten), 9);
  EXPECT_STREQ(ten, "No such f");

  char one[1] = {'x'};
  // With room for one byte only the NUL is written, and 0 is returned.
  EXPECT_EQ(KvoGetErrorText(ENOENT, one, 1), 0);
  EXPECT_EQ(one[0], '\0');

  char untouched[8] = "keep";
  // An unknown number, a zero size and a null buffer each return -1 and write nothing.
  EXPECT_EQ(KvoGetErrorText(99999, untouched, sizeof untouched), -1);
  EXPECT_STREQ(untouched, "keep");
  EXPECT_EQ(KvoGetErrorText(ENOENT, untouched, 0), -1);
  EXPECT_EQ(KvoGetErrorText(ENOENT, nullptr, 8), -1);
}

}  // namespace
