// Two writers of one record: in two processes, and through two controls.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "fixture.h"

// Passed to posix_spawn, it gives the helper the same environment variables as the test process.
extern char** environ;

namespace norbrtltest {
namespace {

// The helper program, driven one command line at a time.
class Writer {
public:
  // Builds two pipes: the helper's standard input reads from in[0], and its standard output writes
  // to out[1]. The file actions close all four originals in the child after the dup2 calls. The
  // parent closes the child's ends and keeps in[1] for writing and out[0] for reading.
  Writer() {
    int in[2];
    int out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&actions, fd);
    char* argv[] = {const_cast<char*>(NORBRTL_WRITER_PATH), nullptr};
    if (posix_spawn(&pid_, NORBRTL_WRITER_PATH, &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  // Closing to_ gives the helper end of input, which ends its loop. Only then can waitpid return,
  // so the order matters.
  ~Writer() {
    close(to_);
    close(from_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  // Sends one command line and reads the reply one byte at a time up to the newline, which is left
  // out. A failed write returns "<no helper>", and end of input ends the answer early.
  std::string ask(const std::string& command) {
    std::string line = command + "\n";
    if (write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "<no helper>";
    std::string answer;
    char c;
    while (read(from_, &c, 1) == 1 && c != '\n') answer.push_back(c);
    return answer;
  }

private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
};

// The helper prints statuses as decimal numbers, so expected statuses are compared as text.
std::string status(int value) {
  return std::to_string(value);
}

class NorbWritersTest : public StoreTest {
protected:
  void SetUp() override {
    StoreTest::SetUp();
    VykRecord rec = newRecord("DOC");
    putItem(rec, 2, 1, "title 0");
    putItem(rec, 9, 1, "word 0");
    ASSERT_EQ(VykPutRecord(rec), VYK_OK);
    VykDeleteRecordControl(&rec);
  }

  // Reads field items through a new read-mode control, so it shows what the store holds, not a
  // writer's copy. It gives "<gone>" when DOC can no longer be loaded.
  std::string stored(int field) {
    VykRecord rec = nullptr;
    VykCreateRecordControl(&rec);
    VykSetBase(rec, "STORE", VYK_MODE_READ);
    int number = 0;
    VykCheckRecordName(rec, "DOC", &number);
    std::string value = VykGetRecordInBase(rec, number) == VYK_OK ? getItem(rec, field, 1) : "<gone>";
    VykDeleteRecordControl(&rec);
    return value;
  }
};

// Both helpers load the same version of DOC. After the first puts, the second's put is refused
// although it changed another field, and its "word 2" is not stored.
TEST_F(NorbWritersTest, SecondProcessToPutAStaleRecordIsRefused) {
  Writer first;
  Writer second;
  ASSERT_EQ(first.ask("open 3 DOC"), status(VYK_OK));
  ASSERT_EQ(second.ask("open 3 DOC"), status(VYK_OK));
  ASSERT_EQ(first.ask("set 2 title 1"), status(VYK_OK));
  ASSERT_EQ(second.ask("set 9 word 2"), status(VYK_OK));
  ASSERT_EQ(first.ask("put"), status(VYK_OK));
  // The second loaded "title 0": its put must not bring it back.
  EXPECT_EQ(second.ask("put"), status(VYK_ERR_RECORD_CHANGED));
  EXPECT_EQ(stored(2), "title 1");
  EXPECT_EQ(stored(9), "word 0");

  // Loaded again, the change goes in beside the first one's.
  ASSERT_EQ(second.ask("open 3 DOC"), status(VYK_OK));
  EXPECT_EQ(second.ask("get 2"), "title 1");
  ASSERT_EQ(second.ask("set 9 word 2"), status(VYK_OK));
  EXPECT_EQ(second.ask("put"), status(VYK_OK));
  EXPECT_EQ(stored(2), "title 1");
  EXPECT_EQ(stored(9), "word 2");
  // The first now holds the older version in turn.
  ASSERT_EQ(first.ask("set 2 title 3"), status(VYK_OK));
  EXPECT_EQ(first.ask("put"), status(VYK_ERR_RECORD_CHANGED));
  EXPECT_EQ(stored(2), "title 1");
}

// Checks the same stale-copy rule between two controls in one process, then a put after the record
// was deleted through a third control.
TEST_F(NorbWritersTest, TwoControlsOfOneProcessAndADeletedRecord) {
  auto open = [](int mode) {
    VykRecord rec = nullptr;
    VykCreateRecordControl(&rec);
    VykSetBase(rec, "STORE", mode);
    int number = 0;
    EXPECT_EQ(VykCheckRecordName(rec, "DOC", &number), VYK_NAME_EXISTS);
    EXPECT_EQ(VykGetRecordInBase(rec, number), VYK_OK);
    return rec;
  };
  VykRecord a = open(VYK_MODE_UPDATE);
  VykRecord b = open(VYK_MODE_UPDATE);
  putItem(a, 2, 1, "same field, a");
  putItem(b, 2, 1, "same field, b");
  ASSERT_EQ(VykPutRecord(a), VYK_OK);
  // The second put by a is accepted: its own earlier put does not make its copy stale.
  ASSERT_EQ(VykPutRecord(a), VYK_OK);  // a control's own puts follow each other
  EXPECT_EQ(VykPutRecord(b), VYK_ERR_RECORD_CHANGED);
  EXPECT_EQ(VykRetCode(), VYK_ERR_RECORD_CHANGED);
  EXPECT_EQ(stored(2), "same field, a");

  VykRecord del = open(VYK_MODE_DELETE);
  ASSERT_EQ(VykDeleteRecordInBase(del), VYK_OK);
  putItem(a, 9, 1, "too late");
  // A put after the deletion fails with VYK_ERR_NO_RECORD and does not bring DOC back.
  EXPECT_EQ(VykPutRecord(a), VYK_ERR_NO_RECORD);
  EXPECT_EQ(stored(2), "<gone>");
  for (VykRecord* r : {&a, &b, &del}) VykDeleteRecordControl(r);
}

// Writers give new records numbers from blocks of their own: records that two
// processes make by turns never share a number, and each keeps its content.
TEST_F(NorbWritersTest, NewRecordsOfTwoProcessesNeverShareANumber) {
  // The helper's open answers VYK_NAME_FREE for an unused name, and its set and put then store a
  // new record under that name. The names alternate between this process and the helper.
  Writer other;
  auto mine = [this](const std::string& name) {
    VykRecord rec = newRecord(name);
    putItem(rec, 2, 1, "title of " + name);
    EXPECT_EQ(VykPutRecord(rec), VYK_OK);
    VykDeleteRecordControl(&rec);
  };
  auto theirs = [&other](const std::string& name) {
    EXPECT_EQ(other.ask("open 3 " + name), status(VYK_NAME_FREE));
    EXPECT_EQ(other.ask("set 2 title of " + name), status(VYK_OK));
    EXPECT_EQ(other.ask("put"), status(VYK_OK));
  };
  const std::vector<std::string> names = {"MINE1", "THEIRS1", "MINE2", "THEIRS2", "MINE3"};
  for (const std::string& name : names) {
    // rfind with position 0 only tests whether the name starts with "MINE".
    if (name.rfind("MINE", 0) == 0) mine(name);
    else theirs(name);
  }
  std::set<int> numbers;
  for (const std::string& name : names) {
    VykRecord rec = nullptr;
    VykCreateRecordControl(&rec);
    VykSetBase(rec, "STORE", VYK_MODE_READ);
    int number = 0;
    ASSERT_EQ(VykCheckRecordName(rec, name.c_str(), &number), VYK_NAME_EXISTS) << name;
    ASSERT_EQ(VykGetRecordInBase(rec, number), VYK_OK);
    EXPECT_EQ(getItem(rec, 2, 1), "title of " + name);
    numbers.insert(number);
    VykDeleteRecordControl(&rec);
  }
  // Five names giving five distinct numbers mean no two records share a number.
  EXPECT_EQ(numbers.size(), names.size());
}

}  // namespace
}  // namespace norbrtltest
