// The name patterns and the coalescing of queued changes, tested directly.
#include <gtest/gtest.h>

#include "change_queue.h"
#include "name_filter.h"

namespace folderconnector {
namespace {

// Matching is case-insensitive and covers the whole name; "foo.exe.bak" does not match "*.exe". A
// star must take at least one character, so ".exe" fails "*.exe" and "~" fails "~*". "?" takes
// exactly one character. Only an empty name matches an empty pattern. "abab.c" matching "*ab.c"
// needs the star to give back characters after a first try. A null name or pattern gives 0.
TEST(NamePatternTest, MatchesWholeNamesWithOneOrMoreCharactersPerStar) {
  struct Case {
    const char* name;
    const char* pattern;
    int expected;
  } cases[] = {
      {"A.EXE", "*.exe", 1},
      {"foo.exe", "*.exe", 1},
      {"foo.exe.bak", "*.exe", 0},
      {".exe", "*.exe", 0},
      {"foo.docx", "*.docx", 1},
      {"foo.docx", "*.doc", 0},
      {"~$x.docx", "~*", 1},
      {"~", "~*", 0},
      {"~", "*~", 0},
      {"my.file.doc", "*.doc", 1},
      {"file1.txt", "file?.txt", 1},
      {"xy", "??", 1},
      {"xy", "x?", 1},
      {"xy", "?", 0},
      {"abc", "**", 1},
      {"abc", "*?", 1},
      {"a", "*?", 1},
      {"", "", 1},
      {"", "*", 0},
      {"abab.c", "*ab.c", 1},
      {"aXbXc", "a*b*c", 1},
      {"abc", "a*b*c", 0},
      {"abc", "", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, MatchNamePattern(c.name, c.pattern)) << c.name << " ~ " << c.pattern;
  }
  EXPECT_EQ(0, MatchNamePattern(nullptr, "*"));
  EXPECT_EQ(0, MatchNamePattern("a", nullptr));
}

// Take with a zero timeout returns false at once on an empty queue, which ends the loop. names
// follows the integer order of ChangeAction, and each line reads like "renamed b from a" or
// "removed d dir".
std::vector<std::string> Drain(ChangeQueue& queue) {
  std::vector<std::string> out;
  ChangeEvent event;
  const char* names[] = {"created", "updated", "removed", "renamed"};
  while (queue.Take(event, std::chrono::milliseconds(0))) {
    std::string line = std::string(names[static_cast<int>(event.action)]) + " " + event.path;
    if (!event.oldPath.empty()) line += " from " + event.oldPath;
    if (event.directory) line += " dir";
    out.push_back(line);
  }
  return out;
}

// One change as the monitor queues it.
struct In {
  // oldPath and directory default to empty and false, so the tables below list only what a change
  // needs.
  In(ChangeAction action, const char* path, const char* oldPath = "", bool directory = false)
      : event{action, path, oldPath, directory} {}
  ChangeEvent event;
};
using Changes = std::vector<In>;
using Lines = std::vector<std::string>;

// The cases below show the rules. A name created then removed vanishes. Removed then created
// becomes one update. Changes to a name before its rename follow it as an update after the rename.
// A directory removal stops merging for names below it but not for "dx/f". A directory rename
// moves waiting changes below it after the rename entry while others keep their place: d/f merges
// with e/f as "updated e/f".
TEST(ChangeQueueTest, EachNameKeepsItsLatestState) {
  const ChangeAction C = ChangeAction::Created, U = ChangeAction::Updated, D = ChangeAction::Removed,
                     R = ChangeAction::Renamed;
  struct Case {
    const char* what;
    Changes in;
    Lines out;
  } cases[] = {
      {"writes coalesce", {{U, "a"}, {U, "a"}, {U, "a"}}, {"updated a"}},
      {"modified then removed is a removal", {{U, "a"}, {D, "a"}}, {"removed a"}},
      {"created then removed leaves nothing", {{C, "a"}, {U, "a"}, {D, "a"}}, {}},
      {"removed then created replaces", {{D, "a"}, {C, "a"}}, {"updated a"}},
      {"removed, back, removed", {{D, "a"}, {C, "a"}, {D, "a"}}, {"removed a"}},
      {"rename halves stay one rename", {{R, "b", "a"}, {U, "b"}}, {"renamed b from a", "updated b"}},
      {"no merge across a rename", {{U, "b"}, {R, "c", "b"}, {C, "b"}}, {"renamed c from b", "updated c", "created b"}},
      {"a file written then renamed goes along", {{U, "a"}, {R, "b", "a"}}, {"renamed b from a", "updated b"}},
      {"saved through a temporary name", {{C, ".a.swp"}, {U, ".a.swp"}, {R, "a", ".a.swp"}}, {"created a"}},
      {"no merge across a directory removal",
       {{U, "d/f"}, {D, "d", "", true}, {C, "d/f"}},
       {"updated d/f", "removed d dir", "created d/f"}},
      {"waiting changes follow their directory's rename",
       {{U, "d/f"}, {C, "d/g"}, {U, "x"}, {R, "e", "d", true}, {U, "e/f"}},
       {"updated x", "renamed e from d dir", "updated e/f", "created e/g"}},
      {"no merge across a removal of a directory further up",
       {{U, "d/e/f"}, {D, "d", "", true}, {U, "d/e/f"}},
       {"updated d/e/f", "removed d dir", "updated d/e/f"}},
      {"a name that only begins like the directory merges",
       {{U, "dx/f"}, {D, "d", "", true}, {U, "dx/f"}},
       {"updated dx/f", "removed d dir"}},
      {"a rename of other names does not part a file's changes",
       {{U, "a"}, {R, "c", "b"}, {U, "a"}},
       {"updated a", "renamed c from b"}},
  };
  for (const Case& c : cases) {
    // Each case starts from an empty queue, so no state carries over between cases.
    ChangeQueue queue;
    for (const In& in : c.in) queue.Add(in.event);
    EXPECT_EQ(c.out, Drain(queue)) << c.what;
  }
}

// Changes taken out of the queue no longer hold back or absorb new ones.
TEST(ChangeQueueTest, TakenChangesLeaveNoTrace) {
  // After both entries are taken, the removal of a is not merged into the taken update, and the
  // taken removal of d no longer stops d/f's create and update from merging into "created d/f".
  ChangeQueue queue;
  queue.Add({ChangeAction::Updated, "a", "", false});
  queue.Add({ChangeAction::Removed, "d", "", true});
  ChangeEvent taken;
  ASSERT_TRUE(queue.Take(taken, std::chrono::milliseconds(0)));
  ASSERT_TRUE(queue.Take(taken, std::chrono::milliseconds(0)));
  queue.Add({ChangeAction::Removed, "a", "", false});
  queue.Add({ChangeAction::Created, "d/f", "", false});
  queue.Add({ChangeAction::Updated, "d/f", "", false});
  EXPECT_EQ((Lines{"removed a", "created d/f"}), Drain(queue));
}

}  // namespace
}  // namespace folderconnector
