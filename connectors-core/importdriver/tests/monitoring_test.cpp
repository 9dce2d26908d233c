// Active monitoring: change events by kind, container renames and deletes,
// the rename fallback, and the ways a run is told to stop.
#include <chrono>
#include <thread>

#include "connectorbase/connector_api.h"
#include "engine_fixture.h"

namespace enginetest {
namespace {

// One fixed time for every item, so stored records compare as unchanged and only the events alter
// them.
constexpr const char* kT0 = "2024-03-01T10:20:30Z";

using MonitoringTest = EngineTest;

// Builds a line for the scripted connector: an item with content x and time kT0.
std::string Item(const std::string& id) {
  return "item id=" + id + " content=x time=" + kT0 + "\n";
}

TEST_F(MonitoringTest, EventsChangeTheRegistryAndSigintEndsAfterTheCurrentItem) {
  // These are the eight records the events act on. /ab/x shares a prefix with /a without lying
  // below it.
  script(Item("/a") + Item("/a/x") + Item("/a/y/z") + Item("/ab/x") + Item("/d/old.txt") + Item("/d/gone/1") +
         Item("/d/gone/2") + Item("/r/taken.txt"));
  load();
  // A full scan stores the records first; the notification run then only applies changes to them.
  ASSERT_EQ(VyrEngine_ProcessModified(engine_), 0);

  // The events in order are: a container rename of /a to /b, a container delete of /d/gone, and a
  // plain delete. Then come a rename whose old id has no record and a rename to the same id. Three
  // updates follow, the second carrying sigint=1.
  script(
      "event kind=renamed id=/b old=/a container=1\n"
      "event kind=deleted id=/d/gone container=1\n"
      "event kind=deleted id=/d/old.txt\n"
      "event kind=renamed id=/r/taken.txt old=/r/never.txt content=moved time=2024-03-01T10:20:30Z\n"
      "event kind=renamed id=/same old=/same\n"
      "event kind=updated id=/w/new.txt content=fresh time=2024-03-01T10:20:30Z\n"
      "event kind=updated id=/w/last.txt content=last sigint=1 time=2024-03-01T10:20:30Z\n"
      "event kind=updated id=/w/after.txt content=after time=2024-03-01T10:20:30Z\n");
  clearLog();
  testing::internal::CaptureStdout();
  // Console mode makes the run print each rename and delete to stdout, which is captured here.
  VyrEngine_SetConsoleMode(engine_, 1);
  EXPECT_EQ(VyrEngine_ProcessNotifications(engine_), 0);
  std::string printed = testing::internal::GetCapturedStdout();

  // The container's records below it move; /a itself and /ab/x stay.
  EXPECT_TRUE(stored("/b/x"));
  EXPECT_TRUE(stored("/b/y/z"));
  EXPECT_FALSE(stored("/a/x"));
  EXPECT_TRUE(stored("/a"));
  EXPECT_TRUE(stored("/ab/x"));
  // The moved record's I_ID field is rewritten to the new id, not only its key.
  EXPECT_EQ(field("/b/x", "I_ID"), std::vector<std::string>{"/b/x"});
  EXPECT_NE(printed.find("[REN] /a/x\n  --> /b/x\n"), std::string::npos) << printed;

  EXPECT_FALSE(stored("/d/gone/1"));
  EXPECT_FALSE(stored("/d/gone/2"));
  EXPECT_NE(printed.find("[DEL] /d/gone/*.*\n"), std::string::npos) << printed;
  EXPECT_FALSE(stored("/d/old.txt"));
  EXPECT_NE(printed.find("[DEL] /d/old.txt\n"), std::string::npos) << printed;

  // The rename failed (no record under the old id): stored under the new id.
  EXPECT_TRUE(logged("Failed to rename item /r/never.txt; storing it under its new id"));
  EXPECT_EQ(storedText("/r/taken.txt"), "moved\n");
  // A rename whose old and new ids match prints nothing.
  EXPECT_EQ(printed.find("/same"), std::string::npos);

  EXPECT_EQ(storedText("/w/new.txt"), "fresh\n");
  EXPECT_EQ(storedText("/w/last.txt"), "last\n");
  // The sigint on /w/last.txt ends the run after that item is stored. The following event is
  // neither delivered by the connector nor stored.
  EXPECT_FALSE(stored("/w/after.txt"));
  EXPECT_EQ(journal().find("Deliver /w/after.txt"), std::string::npos);
  EXPECT_TRUE(logged("Active monitoring stopped"));
}

// The failed rename falls back to storing under /r/new.txt, replacing the record already there,
// and /r/old.txt disappears. The sigint ends the run after this event.
TEST_F(MonitoringTest, FailedRenameToATakenIdReplacesTheRecord) {
  script(Item("/r/old.txt") + Item("/r/new.txt"));
  load();
  ASSERT_EQ(VyrEngine_ProcessModified(engine_), 0);
  script("event kind=renamed id=/r/new.txt old=/r/old.txt content=renamed time=2024-03-01T10:20:30Z sigint=1\n");
  EXPECT_EQ(VyrEngine_ProcessNotifications(engine_), 0);
  EXPECT_FALSE(stored("/r/old.txt"));
  EXPECT_EQ(storedText("/r/new.txt"), "renamed\n");
}

// Monitoring has no end a console user waits for: the first item stored
// without text is told at once, the later ones are not; headless, nothing.
TEST_F(MonitoringTest, TheFirstItemStoredWithoutTextIsToldOnce) {
  // The first three fail extraction: a .txt, a .doc and a rename fallback. The last one converts
  // and ends the run through sigint.
  const std::string events =
      "event kind=updated id=/v/a.txt content=FAIL time=2024-03-01T10:20:30Z\n"
      "event kind=updated id=/v/b.doc content=FAIL time=2024-03-01T10:20:30Z\n"
      "event kind=renamed id=/v/c.txt old=/v/never.txt content=FAIL time=2024-03-01T10:20:30Z\n"
      "event kind=updated id=/v/d.txt content=fine sigint=1 time=2024-03-01T10:20:30Z\n";
  script(events);
  load();
  // The same script runs twice, on the console first and headless second. Stdout is captured only
  // to keep it out of the test output.
  for (int console : {1, 0}) {
    VyrEngine_SetConsoleMode(engine_, console);
    clearLog();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(VyrEngine_ProcessNotifications(engine_), 0);
    testing::internal::GetCapturedStdout();
    std::string warned = testing::internal::GetCapturedStderr();
    // On the console, exactly one warning reaches stderr, naming the first failed item and its
    // reason. Headless, stderr stays empty, while the log still counts all three failures.
    EXPECT_EQ(warned, console == 1 ? "WARNING: an item was stored without text, and the next scan tries it again "
                                     "(further ones are not shown here): /v/a.txt: Error when calling plain.Convert: "
                                     "the converter is not available\n"
                                   : "")
        << console;
    EXPECT_EQ(countLogged("failed; it is stored to be tried again by the next scan"), 3);
    // An item stored without text keeps the stored time "0", which the next scan treats as
    // changed.
    EXPECT_EQ(storedTime("/v/c.txt"), "0");
    EXPECT_EQ(storedText("/v/d.txt"), "fine\n");
  }
}

TEST_F(MonitoringTest, AMonitorThatFailsEndsTheRunWithItsCodeAndABreakDoesNot) {
  // An item whose load failed leaves an error behind: a break still ends well.
  const std::string failedLoad = "event kind=updated id=/w/a.txt content=a loadfail=77 time=" + std::string(kT0) + "\n";
  // Each row ends the same failed-load script differently. A monitor failure with code 3003
  // becomes the run's result and logs the error. A break returns 0 and logs no error.
  struct Row {
    std::string end;
    int result;
  } rows[] = {{"monitorfail 3003\n", 3003},
              {"event kind=updated id=/w/b.txt content=b sigint=1 time=" + std::string(kT0) + "\n", 0}};
  for (const Row& row : rows) {
    script(failedLoad + row.end);
    load();
    clearLog();
    EXPECT_EQ(VyrEngine_ProcessNotifications(engine_), row.result) << row.end;
    EXPECT_EQ(logged("Monitoring of data source \"docs\" ended on an error"), row.result != 0) << row.end;
    // Either way the run logs that monitoring stopped.
    EXPECT_TRUE(logged("Active monitoring stopped"));
  }
}

TEST_F(MonitoringTest, BreakFlagFromAnotherThreadEndsTheRun) {
  // IndexInterval=1 starts an indexing thread with a one-second interval during the run, as the
  // log checks below confirm.
  configure("IndexInterval=1\n");
  script("event kind=updated id=/w/a.txt content=a time=2024-03-01T10:20:30Z\n");
  load();
  // SetBreakFlag returns nonzero only when an active run takes the flag; before the run starts it
  // returns 0.
  EXPECT_EQ(VyrEngine_SetBreakFlag(engine_), 0);  // no run: nothing to tell
  int result = -1;
  // ProcessNotifications blocks until told to stop, so it runs on its own thread while this one
  // watches.
  std::thread run([&] { result = VyrEngine_ProcessNotifications(engine_); });
  // Tell it to stop once the item is stored and the indexing thread has
  // indexed it; the deadline is only an upper bound.
  bool told = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  // Polls every 5 ms until the item is delivered and the indexing job is logged. told is set only
  // when SetBreakFlag reports that the run took the flag.
  while (!told && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (journal().find("Deliver /w/a.txt") != std::string::npos &&
        logged("Submitting background job for the indexing of 1 change")) {
      told = VyrEngine_SetBreakFlag(engine_) != 0;
    }
  }
  // Past the deadline the flag is set anyway so join cannot hang; the check on told then fails the
  // test.
  if (!told) VyrEngine_SetBreakFlag(engine_);
  run.join();
  EXPECT_TRUE(told);
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(logged("Indexing thread started with an interval of 1 seconds"));
  EXPECT_TRUE(logged("Submitting background job for the indexing of 1 change"));
  EXPECT_TRUE(logged("Indexing thread stopped"));
  // Once the run has ended, the flag again has no run to reach.
  EXPECT_EQ(VyrEngine_SetBreakFlag(engine_), 0);
}

// A second thread sets the flag without pause while twenty runs on an empty script start and end.
// Each run must return 0 wherever the flag lands.
TEST_F(MonitoringTest, BreakFlagRacingRunStartAndEndIsHarmless) {
  script("");
  load();
  std::atomic<bool> done{false};
  std::thread breaker([&] {
    while (!done.load()) VyrEngine_SetBreakFlag(engine_);
  });
  for (int i = 0; i < 20; ++i) EXPECT_EQ(VyrEngine_ProcessNotifications(engine_), 0);
  // done is atomic, so the breaker sees the store and leaves its loop before join.
  done.store(true);
  breaker.join();
}

}  // namespace
}  // namespace enginetest
