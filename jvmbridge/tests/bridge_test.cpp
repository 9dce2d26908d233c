// The bridge base with a real VM and classes of the JDK, in a profile of the
// test's own: the class step, the instance, the addresses handed to Java,
// the release and the refusal of other threads.
#include <gtest/gtest.h>
#include <stdarg.h>
#include <stdio.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "jvmhost/bridge.h"

namespace {

// These values index both `kMethods` and each record's `methods` array. `kTestMethodCount` sizes
// both, so a new method needs a matching row in `kMethods`.
enum TestMethod { kCtor, kSetSeed, kTestMethodCount };

// The per-class record that the bridge fills in. The tests show the name stored with slashes,
// methods looked up from `kMethods` with missing ones left null, the host's log callback copied at
// load, and `next` pointing at the record loaded before it.
struct TestClass {
  char* name;
  jclass cls;
  // Stays null until `initialize` succeeds for this class.
  jobject instance;
  jvmhost::ErrorSlot error;
  jmethodID methods[kTestMethodCount];
  jvmhost::LogCallback logCallback;
  void* logUser;
  int32_t logLevel;
  TestClass* next;
};

// `current` is the record of the latest successful load. A failed load leaves it unchanged, as the
// test checks after loading "no.such.Class".
struct TestState {
  TestClass* classes;
  TestClass* current;
};

// java.util.Random is "initialized" through setSeed(long), so the seed tells
// which address the instance was handed.
const char* const kMethods[kTestMethodCount][2] = {{"<init>", "()V"}, {"setSeed", "(J)V"}};

// These are globals because `RecordSetter` is a plain function pointer in the profile and has no
// user data to write through. `SetUp` empties both, so each test sees only its own calls.
std::vector<std::pair<int, std::string>> setterCalls;
std::vector<std::pair<int, std::string>> logLines;

// Formats into a 1024-byte buffer, where `vsnprintf` cuts longer text, records the code and text,
// and returns the code unchanged.
int RecordSetter(int code, const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  setterCalls.emplace_back(code, text);
  return code;
}

// Keeps the level and text, ignoring the user pointer and the third argument.
void OnLog(void*, int level, int, const char* text) {
  logLines.emplace_back(level, text);
}

// The codes 901 to 907 are all distinct, so every expected status shows which path produced it.
// The class-not-found text is followed by the name exactly as passed, in dotted form. The text is
// also logged at level 2 behind `logPrefix`. `classKind` is the word used in `initialize`'s
// refusal message.
const jvmhost::Profile kProfile = {
    .setLastError = RecordSetter,
    .logPrefix = "LoadTest: ",
    .vmLoadCode = 901,
    .notLoadedCode = 902,
    .notLoadedText = "The test bridge is not loaded.",
    .entryCode = 903,
    .wrongThreadCode = 904,
    .wrongThreadText = "The test bridge serves its main thread only.",
    .noBufferCode = 905,
    .noTextCode = 906,
    .bridgeExceptionDotted = "java.lang.IllegalStateException",
    .bridgeExceptionSlash = "java/lang/IllegalStateException",
    .otherExceptionCode = 907,
    .logOptions = false,
    .classNotFoundText = "Could not load test class ",
    .logClassNotFound = true,
    .notInitializedText = "The test class has not been initialized.",
    .classKind = "seedable",
};

class BridgeTest : public ::testing::Test {
protected:
  // The log callback must be set before any load, because each record copies it at load time; the
  // test later expects `OnLog` in a record.
  void SetUp() override {
    setterCalls.clear();
    logLines.clear();
    bridge_.host.setLogCallback(OnLog, 5, nullptr);
  }
  // `JVM_LIBRARY` comes from the build. The three empty strings fill the remaining arguments, and
  // the result is the status code the bridge reports.
  int Load(const char* name) { return bridge_.load(JVM_LIBRARY, "", "", "", name, kMethods); }
  // The address in the 64-bit integer form that Java receives and that `liveClass` and `liveState`
  // take.
  static int64_t Address(const void* record) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(record)); }
  // The calling thread's slot text, printed in assertion messages to show why a step failed.
  std::string SlotText() { return bridge_.host.currentSlot()->text; }

  jvmhost::Bridge<TestState, TestClass> bridge_{kProfile};
};

// The dotted and slashed names must resolve to one record. `liveClass` must accept only addresses
// of records in the list, and `liveState` only the state's address. Swapped kinds, a stack address
// and 0 all give null.
TEST_F(BridgeTest, OneRecordPerClassWhicheverNameFormAndOnlyLiveAddresses) {
  ASSERT_EQ(Load("java.util.Random"), 0) << SlotText();
  TestClass* random = bridge_.state->current;
  ASSERT_NE(random, nullptr);
  EXPECT_STREQ(random->name, "java/util/Random");
  EXPECT_NE(random->methods[kSetSeed], nullptr);
  EXPECT_EQ(random->logCallback, OnLog);
  ASSERT_EQ(Load("java/util/Random"), 0);
  EXPECT_EQ(bridge_.state->current, random);

  ASSERT_EQ(Load("java.lang.Object"), 0);
  TestClass* object = bridge_.state->current;
  EXPECT_NE(object, random);
  EXPECT_EQ(object->next, random);
  EXPECT_EQ(object->methods[kSetSeed], nullptr);  // a method the class lacks stays null

  // A class Java lacks: reported and logged; the current class stays.
  EXPECT_EQ(Load("no.such.Class"), 903);
  EXPECT_EQ(SlotText(), "Could not load test class no.such.Class");
  EXPECT_EQ(setterCalls.back(), (std::pair<int, std::string>{903, "Could not load test class no.such.Class"}));
  EXPECT_EQ(logLines.back(), (std::pair<int, std::string>{2, "LoadTest: Could not load test class no.such.Class"}));
  EXPECT_EQ(bridge_.state->current, object);
  // An 8-byte buffer receives 7 characters plus the terminator, and the full code 903 is still
  // returned.
  char cut[8];
  EXPECT_EQ(bridge_.lastError(cut, sizeof(cut)), 903);
  EXPECT_STREQ(cut, "Could n");

  int local = 0;
  EXPECT_EQ(bridge_.liveClass(Address(random)), random);
  EXPECT_EQ(bridge_.liveClass(Address(object)), object);
  EXPECT_EQ(bridge_.liveState(Address(bridge_.state)), bridge_.state);
  EXPECT_EQ(bridge_.liveClass(Address(bridge_.state)), nullptr);
  EXPECT_EQ(bridge_.liveState(Address(random)), nullptr);
  EXPECT_EQ(bridge_.liveClass(Address(&local)), nullptr);
  EXPECT_EQ(bridge_.liveClass(0), nullptr);
}

// Checks three things: `initialize` before any load reports `notLoadedCode`; `checkInstance`
// before `initialize` puts `notInitializedText` in the slot; and a second `initialize` keeps the
// first instance.
TEST_F(BridgeTest, InstanceIsMadeOnceAndHandedItsRecord) {
  EXPECT_EQ(bridge_.initialize(kCtor, kSetSeed), 902);
  EXPECT_EQ(SlotText(), "The test bridge is not loaded.");

  ASSERT_EQ(Load("java.util.Random"), 0);
  EXPECT_FALSE(bridge_.checkInstance());
  EXPECT_EQ(SlotText(), "The test class has not been initialized.");
  ASSERT_EQ(bridge_.initialize(kCtor, kSetSeed), 0) << SlotText();
  TestClass* random = bridge_.state->current;
  jobject instance = random->instance;
  ASSERT_NE(instance, nullptr);
  EXPECT_TRUE(bridge_.checkInstance());
  ASSERT_EQ(bridge_.initialize(kCtor, kSetSeed), 0);
  EXPECT_EQ(random->instance, instance);

  // The instance's first number is that of a Random seeded with the record's address.
  JNIEnv* env = bridge_.host.env();
  // Builds a second Random with the `Random(long)` constructor and the record's address as seed.
  // Equal first `nextLong` values show that `setSeed` received that address.
  jclass cls = env->FindClass("java/util/Random");
  jmethodID seeded = env->GetMethodID(cls, "<init>", "(J)V");
  jmethodID nextLong = env->GetMethodID(cls, "nextLong", "()J");
  jobject expected = env->NewObject(cls, seeded, static_cast<jlong>(Address(random)));
  EXPECT_EQ(env->CallLongMethod(instance, nextLong), env->CallLongMethod(expected, nextLong));

  // `java.lang.Object` has no `setSeed` (its method entry is null), so `initialize` refuses with
  // 902. The message names the class in slash form together with `classKind`, and no instance is
  // made.
  ASSERT_EQ(Load("java.lang.Object"), 0);
  EXPECT_EQ(bridge_.initialize(kCtor, kSetSeed), 902);
  EXPECT_EQ(SlotText(), "The Java class java/lang/Object is not a seedable class.");
  EXPECT_EQ(bridge_.state->current->instance, nullptr);
}

// `release` with nothing loaded returns 0 and must not call the free callback.
TEST_F(BridgeTest, ReleaseFreesTheRecordsAndKeepsTheVmForTheNextLoad) {
  EXPECT_EQ(bridge_.release([](JNIEnv*, TestState*) { ADD_FAILURE() << "nothing to free"; }), 0);
  ASSERT_EQ(Load("java.util.Random"), 0);
  ASSERT_EQ(bridge_.initialize(kCtor, kSetSeed), 0);
  TestClass* random = bridge_.state->current;
  TestState* state = bridge_.state;
  // Gives the slot a non-zero error so the test can show that `release` clears it.
  bridge_.host.report(42, "left over");

  int freed = 0;
  // The callback runs once, with the host's environment and the state that is being freed.
  EXPECT_EQ(bridge_.release([&](JNIEnv* env, TestState* own) {
    EXPECT_EQ(env, bridge_.host.env());
    EXPECT_EQ(own, state);
    ++freed;
  }),
            0);
  EXPECT_EQ(freed, 1);
  EXPECT_EQ(bridge_.state, nullptr);
  EXPECT_EQ(bridge_.liveClass(Address(random)), nullptr);
  EXPECT_EQ(bridge_.liveState(Address(state)), nullptr);
  // After `release`, the setter is called with code 0 and empty text.
  EXPECT_EQ(setterCalls.back(), (std::pair<int, std::string>{0, ""}));
  EXPECT_EQ(bridge_.lastErrorCode(), 0);
  // `checkLoaded` writes `notLoadedCode` into the slot as it answers false, which the next line
  // relies on.
  EXPECT_FALSE(bridge_.checkLoaded());
  EXPECT_EQ(bridge_.host.currentSlot()->code, 902);

  // A load after `release` must work and leave the host running.
  ASSERT_EQ(Load("java.util.Random"), 0) << SlotText();
  EXPECT_TRUE(bridge_.host.running());
  EXPECT_EQ(bridge_.initialize(kCtor, kSetSeed), 0);
}

// Before the first load no thread is fixed as main, so another thread reads 0 from
// `lastErrorCode`.
TEST_F(BridgeTest, OtherThreadsAreRefusedWithoutTouchingTheSlot) {
  // Before the first load there is no thread to serve yet.
  int before = -1;
  std::thread([&] { before = bridge_.lastErrorCode(); }).join();
  EXPECT_EQ(before, 0);

  // The thread that loads becomes the one served.
  ASSERT_EQ(Load("java.util.Random"), 0);
  bridge_.host.report(42, "the main thread's error");
  // Cleared so that `front()` is the first refusal made by the other thread.
  setterCalls.clear();
  bool checked = true;
  int code = 0, load = 0, init = 0, release = 0;
  char text[64] = "";
  std::thread([&] {
    checked = bridge_.checkThread();
    code = bridge_.lastError(text, sizeof(text));
    load = Load("java.lang.Object");
    init = bridge_.initialize(kCtor, kSetSeed);
  }).join();
  EXPECT_FALSE(checked);
  // Every call from the other thread gets 904 and the wrong-thread text through the setter. The
  // buffer given to `lastError` stays empty, and the main thread's slot keeps 42 and its text.
  EXPECT_EQ(code, 904);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(load, 904);
  EXPECT_EQ(init, 904);
  EXPECT_EQ(setterCalls.front(), (std::pair<int, std::string>{904, "The test bridge serves its main thread only."}));
  EXPECT_EQ(bridge_.host.currentSlot()->code, 42);
  EXPECT_EQ(SlotText(), "the main thread's error");

  // The release from another thread is refused in the slot; nothing is freed.
  std::thread([&] { release = bridge_.release([](JNIEnv*, TestState*) { ADD_FAILURE() << "freed"; }); }).join();
  // Unlike the other refusals, a refused `release` writes its own text into the main slot. The
  // state and its current record stay as they were.
  EXPECT_EQ(release, 904);
  EXPECT_EQ(SlotText(), "The Java VM can only be released by the main thread.");
  ASSERT_NE(bridge_.state, nullptr);
  EXPECT_STREQ(bridge_.state->current->name, "java/util/Random");
}

}  // namespace
