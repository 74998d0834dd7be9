// The mistakes a sysop makes in a configuration, run for real on a small
// board: three areas of 40 entries each, every file there, and last night's
// bad lists beside the lists. A mistake that makes most of an area's files
// count as missing must not cost the board a line: the run stops, and every
// list and every bad list is as it was, night after night, in both
// bad-list modes. The dry run says the same and names the mistake.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/lines.h"
#include "support/temp_dir.h"
#include "support/whole_run.h"

namespace veskorn {
namespace {

using testing::crlf;
using testing::ends_with;
using testing::log_record;
using testing::normalise_log;
using testing::run_veskorn;
using testing::TempDir;
using testing::Lines;
namespace fs = std::filesystem;

constexpr int kEntries = 40;

std::string file_name(int area, int i) {
  char name[16];
  std::snprintf(name, sizeof name, "A%dF%03d.ZIP", area, i);
  return name;
}

// The board: two master lists (the first with a continuation line before
// each file line), one FMS list (two continuation lines after each), their
// files in a directory each, the third area's on a disc in drive D:.
class Board {
 public:
  explicit Board(const std::string& mode) {
    Lines area1, area2, area3;
    for (int i = 1; i <= kEntries; ++i) {
      area1.push_back(" | uploaded by the sysop");
      area1.push_back(file_name(1, i) + "  12-01-95  a file of area 1");
      area2.push_back(file_name(2, i) + "  a file of area 2");
      area3.push_back(file_name(3, i) + "  a file of area 3");
      area3.push_back("   its second line");
      area3.push_back("   its third line");
      dir.write("files/area1/" + file_name(1, i), "x");
      dir.write("files/area2/" + file_name(2, i), "x");
      dir.write("cd1/" + file_name(3, i), "x");
    }
    // Another disc of the series, in the other drive.
    dir.write("cd0/OTHER.ZIP", "x");
    dir.write("lists/AREA1.DIR", crlf(area1));
    dir.write("lists/AREA2.DIR", crlf(area2));
    dir.write("lists/AREA3.DIR", crlf(area3));
    for (int area = 1; area <= 3; ++area) {
      dir.write("lists/AREA" + std::to_string(area) + ".BAD",
                crlf({"GONE" + std::to_string(area) + ".ZIP  removed last night", " | and its line"}));
    }
    config = {"' the board's nightly run",
              "MS=lists/AREA1",
              "MS=lists/AREA2",
              "FM=lists/AREA3",
              "DRV=D:cd1",
              "DI=files/area1/",
              "DI=files/area2/",
              "DI=D:\\",
              mode,
              "QUIET",
              "LOG=clean.log"};
  }

  // The configuration line `from` becomes `to`; an empty `to` removes it.
  void change(const std::string& from, const std::string& to) {
    auto it = std::find(config.begin(), config.end(), from);
    ASSERT_NE(it, config.end()) << from;
    if (to.empty()) {
      config.erase(it);
    } else {
      *it = to;
    }
  }
  // A line after the line `after`.
  void add(const std::string& after, const std::string& line) {
    auto it = std::find(config.begin(), config.end(), after);
    ASSERT_NE(it, config.end()) << after;
    config.insert(it + 1, line);
  }
  // Everything in a directory gone, the directory left: a mount point with
  // nothing mounted on it.
  void empty(const std::string& name) {
    for (const auto& entry : fs::directory_iterator(dir / name)) fs::remove_all(entry.path());
  }

  void write_config() const {
    dir.write("night.cfg", crlf(config));
    ::chmod((dir / "night.cfg").c_str(), 0600);
  }

  // Every list and bad list, by name.
  std::map<std::string, std::string> lists() const {
    std::map<std::string, std::string> out;
    for (const std::string& name : dir.list("lists")) {
      if (ends_with(name, ".DIR") || ends_with(name, ".BAD")) out[name] = dir.read("lists/" + name);
    }
    return out;
  }

  TempDir dir;
  Lines config;
};

struct Mistake {
  const char* name;
  std::function<void(Board&)> make;
  int status;         // of the real run and the dry run
  const char* list;   // the list the stop names
  Lines dry_lines;    // lines the dry run's report holds
};

const std::vector<Mistake>& mistakes() {
  static const std::vector<Mistake> table = {
      {"a DI= line without its trailing /", [](Board& b) { b.change("DI=files/area1/", "DI=files/area1"); }, 79,
       "lists/AREA1.DIR",
       {"REPLACE lists/AREA1.DIR no would lose 40 of 40 file lines (LOSS=50)",
        "WARN search path files/area1 does not end in \\ or /"}},
      {"a DI= line with a trailing space", [](Board& b) { b.change("DI=files/area2/", "DI=files/area2/ "); }, 79,
       "lists/AREA2.DIR",
       {"REPLACE lists/AREA2.DIR no would lose 40 of 40 file lines (LOSS=50)",
        "WARN search path \"files/area2/ \" does not end in \\ or /"}},
      {"a DI= line after a space", [](Board& b) { b.change("DI=files/area2/", " DI=files/area2/"); }, 79,
       "lists/AREA2.DIR",
       {"REPLACE lists/AREA2.DIR no would lose 40 of 40 file lines (LOSS=50)",
        "WARN line 7 ignored: \" DI=files/area2/\""}},
      {"a DI= line in lower case", [](Board& b) { b.change("DI=files/area1/", "di=files/area1/"); }, 79,
       "lists/AREA1.DIR",
       {"REPLACE lists/AREA1.DIR no would lose 40 of 40 file lines (LOSS=50)",
        "WARN line 6 ignored, its key must be upper case: di=files/area1/"}},
      {"an empty mount point", [](Board& b) { b.empty("cd1"); }, 79, "lists/AREA3.DIR",
       {"REPLACE lists/AREA3.DIR no would lose 40 of 40 file lines (LOSS=50)",
        "WARN search path D:\\: its directory is empty"}},
      {"a wrong DRV= mapping", [](Board& b) { b.change("DRV=D:cd1", "DRV=D:cd0"); }, 79, "lists/AREA3.DIR",
       {"REPLACE lists/AREA3.DIR no would lose 40 of 40 file lines (LOSS=50)"}},
      {"a DI= line left out", [](Board& b) { b.change("DI=files/area2/", ""); }, 79, "lists/AREA2.DIR",
       {"REPLACE lists/AREA2.DIR no would lose 40 of 40 file lines (LOSS=50)"}},
      {"two mistakes at once", [](Board& b) {
         b.change("DI=files/area1/", "DI=files/area1");
         b.change("DRV=D:cd1", "DRV=D:cd0");
       }, 79, "lists/AREA1.DIR",
       {"REPLACE lists/AREA1.DIR no would lose 40 of 40 file lines (LOSS=50)",
        "REPLACE lists/AREA3.DIR no would lose 40 of 40 file lines (LOSS=50)"}},
      // Mistakes that stop the run on their own, after lists were read.
      {"a missing MS= list", [](Board& b) { b.add("MS=lists/AREA2", "MS=lists/AREA9"); }, 53, "lists/AREA9.DIR",
       {"STOP 53 lists/AREA9.DIR: file not found"}},
      {"a search directory that does not exist", [](Board& b) { b.change("DI=files/area2/", "DI=file/area2/"); },
       76, "lists/AREA2.DIR", {"WARN search path file/area2/: its directory does not exist"}},
  };
  return table;
}

// What is compared after each run: the lists alone, or the bad lists too
// (none changed, none made).
enum class Compare { kLists, kListsAndBadLists };

void run_mistake(const Mistake& m, const std::string& mode, Compare compare) {
  SCOPED_TRACE(std::string(m.name) + ", " + mode);
  Board board(mode);
  m.make(board);
  if (::testing::Test::HasFatalFailure()) return;
  board.write_config();
  const auto before = board.lists();
  auto kept = [&](const char* after) {
    const auto now = board.lists();
    for (const auto& [name, content] : before) {
      if (compare == Compare::kLists && ends_with(name, ".BAD")) continue;
      auto it = now.find(name);
      ASSERT_NE(it, now.end()) << name << " is gone after " << after;
      EXPECT_EQ(it->second, content) << name << " changed after " << after;
    }
    if (compare == Compare::kListsAndBadLists) {
      for (const auto& [name, content] : now) EXPECT_EQ(before.count(name), 1u) << name << " made by " << after;
    }
  };

  const auto dry = run_veskorn(board.dir, {"-n", "night.cfg"});
  EXPECT_EQ(dry.status, m.status) << dry.out;
  EXPECT_EQ(dry.err, "");
  for (const std::string& line : m.dry_lines) {
    EXPECT_NE(dry.out.find(line + "\n"), std::string::npos) << line << "\n" << dry.out;
  }
  kept("the dry run");

  // Three nights in a row: nothing comes twice, nothing goes.
  for (const char* night : {"the first night", "the second night", "the third night"}) {
    const auto real = run_veskorn(board.dir, {"night.cfg"});
    EXPECT_EQ(real.status, m.status) << real.err;
    const std::string stop = "veskorn: " + std::string(m.list) + ": Stopping with error " + std::to_string(m.status);
    EXPECT_EQ(real.err.rfind(stop, 0), 0u) << real.err;
    const std::string log = normalise_log(board.dir.read("clean.log"));
    EXPECT_TRUE(ends_with(log, crlf({log_record("! ", " VESK Stopped with error  " + std::to_string(m.status) +
                                                          " at " + m.list),
                                     ""})))
        << log;
    EXPECT_EQ(log.find(" VESK Replaced"), std::string::npos) << log;
    kept(night);
  }
}

// The board as configured is cleaned without a loss: the mistakes below are
// what makes it lose.
TEST(ConfigurationMistakes, TheBoardRunsCleanWithoutThem) {
  for (const char* mode : {"OVERWRITE", "APPEND"}) {
    SCOPED_TRACE(mode);
    Board board(mode);
    board.write_config();
    const auto before = board.lists();
    const auto real = run_veskorn(board.dir, {"night.cfg"});
    EXPECT_EQ(real.status, 0) << real.err;
    EXPECT_EQ(real.err, "");
    const auto now = board.lists();
    for (const char* list : {"AREA1.DIR", "AREA2.DIR", "AREA3.DIR"}) EXPECT_EQ(now.at(list), before.at(list)) << list;
  }
}

TEST(ConfigurationMistakes, EachStopsTheRunAndKeepsEveryList) {
  for (const Mistake& m : mistakes()) {
    for (const char* mode : {"OVERWRITE", "APPEND"}) run_mistake(m, mode, Compare::kLists);
  }
}

TEST(ConfigurationMistakes, EachKeepsEveryBadListAsItWas) {
  for (const Mistake& m : mistakes()) {
    for (const char* mode : {"OVERWRITE", "APPEND"}) run_mistake(m, mode, Compare::kListsAndBadLists);
  }
}

}  // namespace
}  // namespace veskorn
