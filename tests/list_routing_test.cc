// The routing rules of the two list passes, in this process over the memory
// environment: each case is a list (and with RESTORE its old bad list), run
// through its pass alone, and the good and bad lists it leaves, with the
// list's counts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/run_error.h"
#include "lists/fms_pass.h"
#include "lists/master_pass.h"
#include "lists/run_context.h"
#include "support/memory_env.h"

namespace veskorn {
namespace {

enum class Pass { kMaster, kFms };

struct Case {
  const char* what;
  Pass pass;
  std::string list;
  std::string good;
  std::string bad;
  std::int64_t checked;  // the list's own file lines checked
  std::int64_t lost;     // of them, gone to the bad list
  std::int64_t found;    // restored entries included
  bool headings = false;
  std::string old_bad = {};  // with RESTORE: the bad list before the run
};

// Files A.ZIP and c.zip are in the search path; GONE.ZIP is not.
struct Area {
  testing::MemoryEnv env;
  Paths paths{env};
  TextFiles files{paths};
  Screen screen{env};
  Recovery recovery;
  ActivityLog log{files, env};
  RunConfig config;
  RunContext run{env, paths, files, screen, recovery, log, config};

  Area(const Case& c) {
    env.files["A.ZIP"] = "x";
    env.files["c.zip"] = "x";
    env.files["AREA.DIR"] = c.list;
    (c.pass == Pass::kMaster ? config.master_paths : config.fms_paths) = {"AREA"};
    config.search_paths = {"./"};
    config.bad_list_mode = BadListMode::kAppend;  // the bad list's lines are appended where they can be read
    config.quiet_mode = true;
    config.headings = c.headings;
    if (!c.old_bad.empty()) {
      config.restore = true;
      env.files["AREA.BAD"] = c.old_bad;
    }
  }
  void pass(Pass p) {
    if (p == Pass::kMaster) {
      master_list_pass(run);
    } else {
      fms_list_pass(run);
    }
  }
};

// One case's pass over its area: the good and bad lists as expected, and
// the counts of the list and of the run.
void expect_routed(const Case& c) {
  SCOPED_TRACE(c.what);
  Area area(c);
  area.pass(c.pass);
  EXPECT_EQ(area.env.files["AREA.NEW"], c.good);
  EXPECT_EQ(area.env.files["AREA.BAD"], c.bad);
  ASSERT_EQ(area.run.lists.size(), 1u);
  EXPECT_EQ(area.run.lists[0].file_lines, c.checked);
  EXPECT_EQ(area.run.lists[0].lost, c.lost);
  EXPECT_EQ(area.run.counters.overall(), c.found);
}

std::string lines(std::initializer_list<const char*> each, const char* end = "\r\n") {
  std::string text;
  for (const char* line : each) text.append(line).append(end);
  return text;
}

std::string group_of(int continuation_lines, const char* file_line) {
  std::string text;
  for (int i = 0; i < continuation_lines; ++i) text += " line " + std::to_string(i) + "\r\n";
  return text + file_line + "\r\n";
}

TEST(ListRouting, EachLineGoesToTheGoodOrTheBadListByItsEntry) {
  const Case cases[] = {
      {"found and missing", Pass::kMaster, lines({"A.ZIP one", "GONE.ZIP two", "C.ZIP three"}),
       lines({"A.ZIP one", "C.ZIP three"}), lines({"GONE.ZIP two"}), 3, 1, 2},
      {"master: continuation lines go with the file line after them", Pass::kMaster,
       lines({" before", "GONE.ZIP x", " more", "A.ZIP y"}), lines({" more", "A.ZIP y"}),
       lines({" before", "GONE.ZIP x"}), 2, 1, 1},
      {"master: continuation lines after the last file line go to the bad list", Pass::kMaster,
       lines({"A.ZIP y", " tail"}), lines({"A.ZIP y"}), lines({" tail"}), 1, 0, 1},
      {"master with HEADINGS: they stay at the list's end", Pass::kMaster, lines({"A.ZIP y", " tail"}),
       lines({"A.ZIP y", " tail"}), "", 1, 0, 1, true},
      {"master: a group of twenty lines", Pass::kMaster, group_of(19, "A.ZIP x"), group_of(19, "A.ZIP x"), "", 1,
       0, 1},
      {"master: a heading is copied to the bad list, then goes there as a missing file", Pass::kMaster,
       lines({"\\HEADING", "A.ZIP y", ""}), lines({"A.ZIP y"}), lines({"\\HEADING", "\\HEADING", ""}), 3, 2, 1},
      {"master with HEADINGS: lines that name no file stay where they stand", Pass::kMaster,
       lines({"\\HEADING", "GONE.ZIP x", "", "a/b.zip", "A.ZIP y"}), lines({"\\HEADING", "", "a/b.zip", "A.ZIP y"}),
       lines({"GONE.ZIP x"}), 5, 1, 1, true},
      {"fms: continuation lines go with the file line before them", Pass::kFms,
       lines({" first", "GONE.ZIP x", " more", "A.ZIP y", " also"}), lines({" first", "A.ZIP y", " also"}),
       lines({"GONE.ZIP x", " more"}), 2, 1, 1},
      {"fms: an entry of any length", Pass::kFms, "A.ZIP x\r\n" + group_of(30, "GONE.ZIP y"),
       "A.ZIP x\r\n" + group_of(30, "").substr(0, group_of(30, "").size() - 2), lines({"GONE.ZIP y"}), 2, 1, 1},
      {"fms with HEADINGS: a heading keeps its continuation lines", Pass::kFms, lines({"\\HEAD", " under it"}),
       lines({"\\HEAD", " under it"}), "", 1, 0, 0, true},
      {"an end mark: the bytes from it on stay at the good list's end", Pass::kMaster,
       "A.ZIP y\r\nGONE.ZIP z\r\n\x1A" "GONE.ZIP after\r\n", "A.ZIP y\r\n\x1A" "GONE.ZIP after\r\n",
       lines({"GONE.ZIP z"}), 2, 1, 1},
      {"an LF list gets LF line ends in its good and bad lists", Pass::kFms, lines({"A.ZIP y", "GONE.ZIP z"}, "\n"),
       lines({"A.ZIP y"}, "\n"), lines({"GONE.ZIP z"}, "\n"), 2, 1, 1},
      {"CR and CR LF end lines alike", Pass::kMaster, "A.ZIP y\rGONE.ZIP z\r\n", lines({"A.ZIP y"}),
       lines({"GONE.ZIP z"}), 2, 1, 1},
  };
  for (const Case& c : cases) expect_routed(c);
}

TEST(ListRouting, RestoreFormsTheBadListsEntriesAsTheirPassDoes) {
  const Case cases[] = {
      {"master: an entry's continuation lines come back before it", Pass::kMaster, lines({"GONE.ZIP x"}),
       lines({" about A", "A.ZIP back"}), lines({" about A", "A.ZIP back", "GONE.ZIP x"}), 1, 1, 1, false,
       lines({" about A", "A.ZIP back"})},
      {"master: a group over twenty lines is not restored", Pass::kMaster, lines({"C.ZIP x"}), lines({"C.ZIP x"}),
       group_of(20, "A.ZIP back"), 1, 0, 1, false, group_of(20, "A.ZIP back")},
      {"fms: an entry's continuation lines come back after it", Pass::kFms, lines({"C.ZIP x"}),
       lines({"C.ZIP x", "A.ZIP back", " about A"}), lines({" stray", "A.ZIP back", " about A"}), 1, 0, 2, false,
       lines({" stray", "A.ZIP back", " about A"})},
      {"an entry listed already is not restored", Pass::kFms, lines({"a.zip here"}), lines({"a.zip here"}),
       lines({"A.ZIP back"}), 1, 0, 1, false, lines({"A.ZIP back"})},
  };
  for (const Case& c : cases) expect_routed(c);
}

TEST(ListRouting, AMasterGroupOfTwentyOneLinesStopsThePass) {
  for (const bool with_file_line : {true, false}) {
    std::string list = "A.ZIP x\r\n" + group_of(20, with_file_line ? "A.ZIP y" : " one more");
    Case c{"", Pass::kMaster, list, "", "", 0, 0, 0};
    Area area(c);
    try {
      area.pass(Pass::kMaster);
      ADD_FAILURE() << "the pass went through";
    } catch (const RunError& e) {
      EXPECT_EQ(e.number, kOutOfRange);
    }
    // The entry before the group went out; nothing of the group did.
    area.files.close_all();
    EXPECT_EQ(area.env.files["AREA.NEW"], "A.ZIP x\r\n");
    EXPECT_EQ(area.env.files["AREA.BAD"], "");
  }
}

}  // namespace
}  // namespace veskorn
