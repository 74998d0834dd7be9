// Whole runs of the built program that stop: the bad lists of the lists they
// did not replace are as they were, night after night, and the files the run
// makes beside the lists never take a name that someone else could have put
// there first.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/lines.h"
#include "support/temp_dir.h"
#include "support/whole_run.h"

namespace veskorn {
namespace {

using testing::crlf;
using testing::count_of;
using testing::inode_of;
using testing::run_veskorn;
using testing::TempDir;
using testing::Lines;

// A board of two areas whose configuration names a third list that is not
// there: every night's run stops with 53 after both areas have been read.
void lay_out_board(const TempDir& dir, const char* mode) {
  dir.write("files/KEEP1.ZIP", "x");
  dir.write("files/KEEP2.ZIP", "x");
  dir.write("lists/AREA1.DIR", crlf({"KEEP1.ZIP  kept", "GONE1.ZIP  gone", " more about gone1"}));
  dir.write("lists/AREA2.DIR", crlf({"GONE2.ZIP  gone too", " more about gone2", "KEEP2.ZIP  kept too"}));
  dir.write("VESKORN.CFG", crlf({"MS=lists/AREA1", "FM=lists/AREA2", "FM=lists/NOSUCH", "DI=files/", mode, "QUIET",
                                 "LOG=clean.log"}));
}

// Three failed nights in each mode: the lists as they were, last night's bad
// list byte for byte (overwrite mode: the very file), no entry twice, and no
// bad list where there was none.
TEST(StoppedRuns, NightAfterNightTheBadListsStayAsTheyWere) {
  const std::string last_night = crlf({"OLD.ZIP  removed by last night's run", " its second line"});
  for (const char* mode : {"OVERWRITE", "APPEND"}) {
    SCOPED_TRACE(mode);
    TempDir dir;
    lay_out_board(dir, mode);
    dir.write("lists/AREA1.BAD", last_night);
    ::chmod((dir / "lists/AREA1.BAD").c_str(), 0640);
    const ino_t bad_ino = inode_of(dir / "lists/AREA1.BAD");
    const std::string area1 = dir.read("lists/AREA1.DIR");
    const std::string area2 = dir.read("lists/AREA2.DIR");
    for (int night = 1; night <= 3; ++night) {
      SCOPED_TRACE("night " + std::to_string(night));
      const auto result = run_veskorn(dir);
      EXPECT_EQ(result.status, 53) << result.err;
      EXPECT_EQ(dir.read("lists/AREA1.DIR"), area1);
      EXPECT_EQ(dir.read("lists/AREA2.DIR"), area2);
      EXPECT_EQ(dir.read("lists/AREA1.BAD"), last_night);
      EXPECT_EQ(inode_of(dir / "lists/AREA1.BAD"), bad_ino);
      EXPECT_FALSE(dir.exists("lists/AREA2.BAD"));
      EXPECT_EQ(dir.list("lists"), (Lines{"AREA1.BAD", "AREA1.DIR", "AREA1.NEW", "AREA2.DIR", "AREA2.NEW"}));
      // The log is never cut back: each night's stop is in it.
      EXPECT_EQ(count_of(dir.read("clean.log"), "Stopped with error  53"), night);
    }
    // The mistake mended, the next run cleans the board once.
    dir.write("VESKORN.CFG", crlf({"MS=lists/AREA1", "FM=lists/AREA2", "DI=files/", mode, "QUIET"}));
    const auto result = run_veskorn(dir);
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string bad1 = dir.read("lists/AREA1.BAD");
    EXPECT_EQ(count_of(bad1, "GONE1.ZIP"), 1);
    EXPECT_EQ(count_of(bad1, "OLD.ZIP"), std::string(mode) == "APPEND" ? 1 : 0);
    EXPECT_EQ(dir.read("lists/AREA2.BAD"), crlf({"GONE2.ZIP  gone too", " more about gone2"}));
  }
}

// Files under the names that an earlier version of the program used, or
// that look like the program's own, are someone else's: the run neither
// opens, replaces nor removes them, a directory among them stops nothing,
// and the dry run says what the real run does.
TEST(StoppedRuns, FilesPlantedUnderHiddenNamesBesideTheListsAreLeftAlone) {
  for (const char* mode : {"OVERWRITE", "APPEND"}) {
    SCOPED_TRACE(mode);
    TempDir dir;
    dir.write("files/KEEP1.ZIP", "x");
    dir.write("files/BACK.ZIP", "x");
    dir.write("lists/AREA1.DIR", crlf({"KEEP1.ZIP  kept", "GONE1.ZIP  gone"}));
    dir.write("lists/AREA1.BAD", crlf({"BACK.ZIP  its file is back", "OLD.ZIP  still gone"}));
    dir.write("VESKORN.CFG", crlf({"MS=lists/AREA1", "DI=files/", mode, "QUIET", "RESTORE"}));
    const std::string predicted = ".veskorn-" + std::to_string(inode_of(dir / "lists/AREA1.BAD")) + ".new";
    const std::string planted = "someone else's file\r\n";
    dir.write("lists/" + predicted, planted);
    dir.write("lists/.veskorn-abcdefghijkl", planted);
    dir.mkdir("lists/.veskorn-directory");

    const auto dry = testing::run_program({VESKORN_BINARY, "--dry-run"}, dir.path());
    const auto real = run_veskorn(dir);
    EXPECT_EQ(real.status, 0) << real.err;
    EXPECT_EQ(dry.status, real.status) << dry.out;
    EXPECT_EQ(dir.read("lists/AREA1.DIR"), crlf({"KEEP1.ZIP  kept", "BACK.ZIP  its file is back"}));
    EXPECT_EQ(dir.read("lists/" + predicted), planted);
    EXPECT_EQ(dir.read("lists/.veskorn-abcdefghijkl"), planted);
    EXPECT_TRUE(dir.exists("lists/.veskorn-directory"));
    EXPECT_EQ(dir.list("lists"), (Lines{predicted, ".veskorn-abcdefghijkl", ".veskorn-directory", "AREA1.BAD",
                                        "AREA1.DIR"}));
  }
}

// Two lists appending to one bad list (the second's bad list a link to the
// first's): a run that replaced the first keeps every line it appended for
// both, as the first list's lines are in that bad list only now; a run that
// replaced neither takes both lists' lines back.
TEST(StoppedRuns, ASharedAppendBadListIsCutBackOnlyWhenNeitherListWasReplaced) {
  const std::string old_bad = crlf({"OLD.ZIP  from an earlier run"});
  struct Case {
    const char* name;
    bool read_only_second;  // the second list cannot be replaced: 75 after the first was
    bool missing_third;     // a third list is missing: 53 before any replacement
    int status;
    std::string bad;
  };
  const Case cases[] = {
      {"the first replaced", true, false, 75,
       old_bad + crlf({"GONE1.ZIP  gone", " more about gone1", "GONE2.ZIP  gone too", " more about gone2"})},
      {"neither replaced", false, true, 53, old_bad},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    lay_out_board(dir, "APPEND");
    dir.write("lists/AREA1.BAD", old_bad);
    ASSERT_EQ(::symlink("AREA1.BAD", (dir / "lists/AREA2.BAD").c_str()), 0);
    if (c.read_only_second) {
      ASSERT_EQ(::chmod((dir / "lists/AREA2.DIR").c_str(), 0444), 0);
    }
    Lines config = {"MS=lists/AREA1", "FM=lists/AREA2"};
    if (c.missing_third) config.push_back("FM=lists/NOSUCH");
    config.insert(config.end(), {"DI=files/", "APPEND", "QUIET"});
    dir.write("VESKORN.CFG", crlf(config));
    const std::string area2 = dir.read("lists/AREA2.DIR");
    const auto result = run_veskorn(dir);
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_EQ(dir.read("lists/AREA1.BAD"), c.bad);
    EXPECT_EQ(dir.read("lists/AREA2.DIR"), area2);
    EXPECT_EQ(dir.read("lists/AREA1.DIR"),
              c.read_only_second ? crlf({"KEEP1.ZIP  kept"})
                                 : crlf({"KEEP1.ZIP  kept", "GONE1.ZIP  gone", " more about gone1"}));
  }
}

}  // namespace
}  // namespace veskorn
