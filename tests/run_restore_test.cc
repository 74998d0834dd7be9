// Whole runs of the built program with RESTORE and HEADINGS: entries of a bad
// list whose files are back return to their list once, at its end, and leave
// the bad list only once the list is replaced; lines that cannot name a file
// stay where they stand.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "support/area.h"
#include "support/lines.h"
#include "support/temp_dir.h"
#include "support/whole_run.h"

namespace veskorn {
namespace {

using testing::crlf;
using testing::count_of;
using testing::log_record;
using testing::normalise_log;
using testing::run_veskorn;
using testing::TempDir;
using testing::Lines;
using testing::operator+;

// One list of each kind, in each bad-list mode: the lines of the entry of
// B.ZIP, in the list's own order, and the list without it.
struct Kind {
  const char* key;
  Lines before_b;  // the lines of the list before B.ZIP's entry
  Lines b_entry;   // B.ZIP's entry, its continuation lines on their side
  Lines after_b;
};

const Kind kKinds[] = {
    {"MS=", {" about a", "A.ZIP a"}, {" about b", " more about b", "B.ZIP b"}, {"C.ZIP c"}},
    {"FM=", {"A.ZIP a", " a 1"}, {"B.ZIP b", " b 1", " b 2"}, {"C.ZIP c", " c 1"}},
};

TEST(Restore, AnEntryWhoseFileIsBackReturnsOnceAtTheEndOfItsList) {
  for (const Kind& kind : kKinds) {
    for (const char* mode : {"OVE", "APP"}) {
      SCOPED_TRACE(std::string(kind.key) + " " + mode);
      const bool append = std::string(mode) == "APP";
      TempDir dir;
      // An entry of an earlier run whose file is still missing.
      const Lines old_bad = {"OLD.ZIP from before"};
      dir.write("lists/L.DIR", crlf(kind.before_b + kind.b_entry + kind.after_b));
      dir.write("lists/L.BAD", crlf(old_bad));
      ::chmod((dir / "lists/L.BAD").c_str(), 0640);
      for (const char* name : {"A.ZIP", "C.ZIP"}) dir.write(std::string("files/") + name, "x");
      dir.write("VESKORN.CFG",
                crlf({std::string(kind.key) + "lists/L", "DI=files/", mode, "QUI", "RESTORE", "LOG=clean.log"}));

      // First run: B.ZIP is missing.
      auto result = run_veskorn(dir);
      ASSERT_EQ(result.status, 0) << result.err;
      const Lines kept = kind.before_b + kind.after_b;
      EXPECT_EQ(dir.read("lists/L.DIR"), crlf(kept));
      const Lines bad_after_first = append ? old_bad + kind.b_entry : kind.b_entry;
      EXPECT_EQ(dir.read("lists/L.BAD"), crlf(bad_after_first));

      // The file comes back: its entry returns at the end, once.
      dir.write("files/B.ZIP", "x");
      result = run_veskorn(dir);
      ASSERT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(dir.read("lists/L.DIR"), crlf(kept + kind.b_entry));
      EXPECT_EQ(dir.read("lists/L.BAD"), append ? crlf(old_bad) : "");
      EXPECT_EQ(dir.list("lists"), (Lines{"L.BAD", "L.DIR"}));
      struct stat st {};
      ASSERT_EQ(::stat((dir / "lists/L.BAD").c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0640u) << "the bad list keeps its mode";
      std::string log = normalise_log(dir.read("clean.log"));
      EXPECT_EQ(count_of(log, log_record("  ", " VESK Restored descr for B.ZIP\r\n")), 1) << log;
      // Counted as checked and found: 2 found in the list, 1 restored.
      const std::string counted = kind.key == std::string("MS=") ? " VESK Found  3  valid files.\r\n"
                                                                 : " VESK Found  3  valid files inlists/L.DIR\r\n";
      EXPECT_EQ(count_of(log, counted), 1) << log;

      // A third run changes nothing.
      result = run_veskorn(dir);
      ASSERT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(dir.read("lists/L.DIR"), crlf(kept + kind.b_entry));
      EXPECT_EQ(dir.read("lists/L.BAD"), append ? crlf(old_bad) : "");
      log = normalise_log(dir.read("clean.log"));
      EXPECT_EQ(count_of(log, "Restored descr for"), 1) << log;
    }
  }
}

// A run that does not replace the list leaves the entry in the bad list (and
// in the good list beside it); the next run that replaces the list takes it out.
TEST(Restore, TheBadListKeepsTheEntryUntilTheListIsReplaced) {
  struct Case {
    const char* name;
    Lines extra_config;
    int status;
  };
  const Case cases[] = {
      {"safe mode", {"SAFE"}, 0},
      {"a later list that cannot be opened stops the run", {"MS=lists/NOSUCH"}, 53},
  };
  for (const Kind& kind : kKinds) {
    for (const char* mode : {"OVE", "APP"}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(kind.key) + " " + mode + ": " + c.name);
        TempDir dir;
        const Lines list = kind.before_b + kind.after_b;
        dir.write("lists/L.DIR", crlf(list));
        dir.write("lists/L.BAD", crlf(kind.b_entry));
        for (const char* name : {"A.ZIP", "B.ZIP", "C.ZIP"}) dir.write(std::string("files/") + name, "x");
        Lines config = {std::string(kind.key) + "lists/L", "DI=files/", mode, "QUI", "RESTORE"};
        // The failing list comes after L in the order of the passes.
        if (kind.key == std::string("FM=") && c.status != 0) {
          config.push_back("FM=lists/NOSUCH");
        } else {
          config = config + c.extra_config;
        }
        dir.write("VESKORN.CFG", crlf(config));
        const auto result = run_veskorn(dir);
        EXPECT_EQ(result.status, c.status) << result.err;
        EXPECT_EQ(dir.read("lists/L.DIR"), crlf(list));
        EXPECT_EQ(dir.read("lists/L.BAD"), crlf(kind.b_entry));
        EXPECT_EQ(dir.read("lists/L.NEW"), crlf(list + kind.b_entry));
      }
    }
  }
}

// An entry whose name the list already lists (a file uploaded again under a
// new description), or that an earlier entry of the bad list restores, is
// not listed twice; entries that could never be restored stay.
TEST(Restore, EachNameIsListedOnce) {
  const std::string too_long = "D.ZIP " + std::string(33000, 'd');
  struct Case {
    const char* name;
    const char* key;
    Lines list, bad;
    Lines list_after, bad_after;  // append mode
  };
  const Case cases[] = {
      {"the list lists the name already, in another letter case", "MS=", {"b.zip new words"},
       {" old", "B.ZIP old words"}, {"b.zip new words"}, {" old", "B.ZIP old words"}},
      {"two entries of one name: the first is restored", "FM=", {"A.ZIP a"},
       {"B.ZIP first", " first 1", "B.ZIP second", " second 1"}, {"A.ZIP a", "B.ZIP first", " first 1"},
       {"B.ZIP second", " second 1"}},
      {"heading copies, lines outside entries and missing files stay", "MS=", {"A.ZIP a"},
       {"\\HEAD", " c", "\\HEAD", "GONE.ZIP g", "B.ZIP b", " trailing"}, {"A.ZIP a", "B.ZIP b"},
       {"\\HEAD", " c", "\\HEAD", "GONE.ZIP g", " trailing"}},
      {"FMS lines before the first file line belong to no entry", "FM=", {"A.ZIP a"},
       {" head", "B.ZIP b", " b 1"}, {"A.ZIP a", "B.ZIP b", " b 1"}, {" head"}},
      {"a master entry of more than 20 lines is never restored", "MS=", {"A.ZIP a"},
       Lines(20, " c") + Lines{"B.ZIP b"}, {"A.ZIP a"}, Lines(20, " c") + Lines{"B.ZIP b"}},
      {"a master entry of exactly 20 lines is restored", "MS=", {"A.ZIP a"},
       Lines(19, " c") + Lines{"B.ZIP b"}, Lines{"A.ZIP a"} + Lines(19, " c") + Lines{"B.ZIP b"}, {}},
      {"a line longer than the longest text belongs to no restorable entry", "FM=", {"A.ZIP a"},
       {too_long, "B.ZIP b"}, {"A.ZIP a", "B.ZIP b"}, {too_long}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("lists/L.DIR", crlf(c.list));
    dir.write("lists/L.BAD", crlf(c.bad));
    for (const char* name : {"A.ZIP", "B.ZIP", "D.ZIP"}) dir.write(std::string("files/") + name, "x");
    dir.write("VESKORN.CFG", crlf({std::string(c.key) + "lists/L", "DI=files/", "APP", "QUI", "RESTORE"}));
    const auto result = run_veskorn(dir);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(dir.read("lists/L.DIR"), crlf(c.list_after));
    EXPECT_EQ(dir.read("lists/L.BAD"), crlf(c.bad_after));
  }
}

// The bad list keeps every byte that is not a restored entry: its own line
// ends, and everything from its end mark on; restored lines end with CR LF.
TEST(Restore, TheBadListKeepsEveryOtherByte) {
  TempDir dir;
  dir.write("lists/L.DIR", crlf({"A.ZIP a"}));
  dir.write("lists/L.BAD", "GONE.ZIP g\n B.ZIP's line\rB.ZIP b\nOLD.ZIP o\r\n\x1a after the mark\r\nC.ZIP c\r\n");
  for (const char* name : {"A.ZIP", "B.ZIP", "C.ZIP"}) dir.write(std::string("files/") + name, "x");
  dir.write("VESKORN.CFG", crlf({"MS=lists/L", "DI=files/", "APP", "QUI", "RESTORE"}));
  const auto result = run_veskorn(dir);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(dir.read("lists/L.DIR"), crlf({"A.ZIP a", " B.ZIP's line", "B.ZIP b"}));
  EXPECT_EQ(dir.read("lists/L.BAD"), "GONE.ZIP g\nOLD.ZIP o\r\n\x1a after the mark\r\nC.ZIP c\r\n");
}

// The rewrite of the bad list goes through a new file of the program's own:
// files beside the bad list, an editor's backup of it among them, stay as
// they are, in both bad-list modes, and nothing is left over.
TEST(Restore, TheRewriteLeavesOtherFilesBesideTheBadListAlone) {
  for (const char* mode : {"APP", "OVE"}) {
    SCOPED_TRACE(mode);
    TempDir dir;
    dir.write("lists/L.DIR", crlf({"A.ZIP a"}));
    dir.write("lists/L.BAD", crlf({"B.ZIP b", "GONE.ZIP g"}));
    dir.write("lists/L.BAD~", "the sysop's backup\r\n");
    for (const char* name : {"A.ZIP", "B.ZIP"}) dir.write(std::string("files/") + name, "x");
    dir.write("VESKORN.CFG", crlf({"MS=lists/L", "DI=files/", mode, "QUI", "RESTORE"}));
    const auto result = run_veskorn(dir);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(dir.read("lists/L.DIR"), crlf({"A.ZIP a", "B.ZIP b"}));
    EXPECT_EQ(dir.read("lists/L.BAD~"), "the sysop's backup\r\n");
    EXPECT_EQ(dir.list("lists"), (Lines{"L.BAD", "L.BAD~", "L.DIR"}));
  }
}

// Without RESTORE the bad list is never read: the same area runs as before.
TEST(Restore, OffUnlessConfigured) {
  TempDir dir;
  dir.write("lists/L.DIR", crlf({"A.ZIP a"}));
  dir.write("lists/L.BAD", crlf({"B.ZIP b"}));
  for (const char* name : {"A.ZIP", "B.ZIP"}) dir.write(std::string("files/") + name, "x");
  dir.write("VESKORN.CFG", crlf({"MS=lists/L", "DI=files/", "APP", "QUI", "RESCAN"}));
  const auto result = run_veskorn(dir);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(dir.read("lists/L.DIR"), crlf({"A.ZIP a"}));
  EXPECT_EQ(dir.read("lists/L.BAD"), crlf({"B.ZIP b"}));
}

// With HEADINGS, lines that cannot name a file stay in the good list where
// they stand, with their group or their continuation lines, and restored
// entries go before a master list's trailing continuation lines.
TEST(Headings, LinesThatCannotNameAFileStayWhereTheyStand) {
  struct Case {
    const char* name;
    const char* key;
    Lines list, bad_without;  // the bad list without HEADINGS
  };
  const Case cases[] = {
      {"master: headings, the empty line, trailing lines", "MS=",
       {"\\GAMES\\", " about a", "A.ZIP a", "", "CP/M.  Sep. 1994.", " tail"},
       {"\\GAMES\\", "\\GAMES\\", "", "CP/M.  Sep. 1994.", " tail"}},
      {"FMS: headings keep their continuation lines", "FM=",
       {" head", "CP/M.  Sep. 1994.", " under the heading", "A.ZIP a", "", " after the empty line"},
       {"CP/M.  Sep. 1994.", " under the heading", "", " after the empty line"}},
  };
  for (const Case& c : cases) {
    for (bool headings : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (headings ? ", HEADINGS" : ""));
      TempDir dir;
      dir.write("lists/L.DIR", crlf(c.list));
      dir.write("files/A.ZIP", "x");
      Lines config = {std::string(c.key) + "lists/L", "DI=files/", "OVE", "QUI", "LOG=clean.log"};
      if (headings) config.push_back("HEADINGS  ");
      dir.write("VESKORN.CFG", crlf(config));
      const auto result = run_veskorn(dir);
      ASSERT_EQ(result.status, 0) << result.err;
      const std::string log = normalise_log(dir.read("clean.log"));
      if (headings) {
        EXPECT_EQ(dir.read("lists/L.DIR"), crlf(c.list));
        EXPECT_EQ(dir.read("lists/L.BAD"), "");
        EXPECT_EQ(count_of(log, "Killed descr"), 0) << log;
        // Checked, not found: only A.ZIP counts as found, in the list's
        // record and in the overall one.
        EXPECT_EQ(count_of(log, " VESK Found  1  valid files"), 2) << log;
      } else {
        EXPECT_EQ(dir.read("lists/L.BAD"), crlf(c.bad_without));
      }
    }
  }
}

TEST(Headings, RestoredEntriesGoBeforeTheTrailingLinesOfAMasterList) {
  TempDir dir;
  dir.write("lists/L.DIR", crlf({"A.ZIP a", " trailing"}));
  dir.write("lists/L.BAD", crlf({" about b", "B.ZIP b"}));
  for (const char* name : {"A.ZIP", "B.ZIP"}) dir.write(std::string("files/") + name, "x");
  dir.write("VESKORN.CFG", crlf({"MS=lists/L", "DI=files/", "APP", "QUI", "HEADINGS", "RESTORE"}));
  const auto result = run_veskorn(dir);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(dir.read("lists/L.DIR"), crlf({"A.ZIP a", " about b", "B.ZIP b", " trailing"}));
  EXPECT_EQ(dir.read("lists/L.BAD"), "");
}

// Real lists: with every nameable file present, a run with HEADINGS puts
// the list back line for line, its headings in place; without HEADINGS the
// headings go to the bad list.
TEST(Headings, RealListsKeepTheirHeadingsInPlace) {
  const char* const lists[] = {
      VESKORN_SOURCE_DIR "/tests/data/DIR226-walnutcreek-cpm-pcboard.DIR",
      VESKORN_SOURCE_DIR "/tests/data/uploads-dashsep-category.OLD",
  };
  for (const char* path : lists) {
    const std::string text = testing::read_file(path);
    const Lines lines = testing::text_lines(text);
    std::set<std::string> names;
    Lines headings;
    for (const std::string& line : lines) {
      if (!line.empty() && line[0] == ' ') continue;
      const std::string name = line.substr(0, line.find(' '));
      if (name.empty() || name.find_first_of("\\/") != std::string::npos) {
        headings.push_back(line);
      } else {
        names.insert(name);
      }
    }
    ASSERT_FALSE(headings.empty()) << path;
    for (const char* key : {"MS=", "FM="}) {
      for (bool with_headings : {false, true}) {
        SCOPED_TRACE(std::string(path) + " " + key + (with_headings ? " HEADINGS" : ""));
        TempDir dir;
        dir.write("lists/L.DIR", text);
        for (const std::string& name : names) dir.write("files/" + name, "x");
        Lines config = {std::string(key) + "lists/L", "DI=files/", "OVE", "QUI"};
        if (with_headings) config.push_back("HEADINGS");
        dir.write("VESKORN.CFG", crlf(config));
        const auto result = run_veskorn(dir);
        ASSERT_EQ(result.status, 0) << result.err;
        const Lines bad = testing::text_lines(dir.read("lists/L.BAD"));
        if (with_headings) {
          EXPECT_EQ(testing::text_lines(dir.read("lists/L.DIR")), lines);
          EXPECT_TRUE(bad.empty());
        } else {
          for (const std::string& heading : headings) {
            EXPECT_NE(std::find(bad.begin(), bad.end(), heading), bad.end()) << heading;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace veskorn
