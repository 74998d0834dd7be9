// Where whole runs of the built program send the lines of description
// lists: the entry groups of master lists, the missing state of FMS lists,
// the end mark, line ends, the letter case of names on disk, and two lists
// that would share an output.
#include <gtest/gtest.h>
#include <dirent.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/lines.h"
#include "support/area.h"
#include "support/whole_run.h"

namespace veskorn {
namespace {

using testing::crlf;
using testing::continuation;
using testing::log_record;
using testing::normalise_log;
using testing::run_veskorn;
using testing::TempDir;
using testing::Lines;
using testing::operator+;

void make_files(const TempDir& dir, const Lines& names) {
  dir.mkdir("files");
  for (const std::string& name : names) dir.write("files/" + name, "x");
}

// The lines of a text by the reading rules: CR LF, CR or LF ends a line.
Lines lines_of(const std::string& text) {
  Lines lines;
  std::string line;
  bool open = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      lines.push_back(line);
      line.clear();
      open = false;
    } else {
      line += c;
      open = true;
    }
  }
  if (open) lines.push_back(line);
  return lines;
}

// Every line of the original list is in the list put in place or in the bad
// list, as often as it occurs (the bad list may hold "\" lines twice).
void expect_no_line_lost(const Lines& original, const std::string& replaced, const std::string& bad) {
  for (const std::string& line : testing::lines_lost(original, {replaced, bad})) {
    ADD_FAILURE() << "lost: \"" << line << "\"";
  }
}

struct RoutingCase {
  const char* name;
  Lines list;
  Lines files;  // the normal files in the search path
  Lines good;   // the list put in place
  Lines bad;
};

// Runs one list of the kind `key` ("MS=" or "FM=") and checks where its lines went.
void expect_routing(const char* key, const RoutingCase& c) {
  SCOPED_TRACE(c.name);
  TempDir dir;
  dir.write("lists/L.DIR", crlf(c.list));
  make_files(dir, c.files);
  dir.write("VESKORN.CFG", crlf({std::string(key) + "lists/L", "DI=files/", "OVE", "QUI"}));
  const auto result = run_veskorn(dir);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(dir.read("lists/L.DIR"), crlf(c.good));
  EXPECT_EQ(dir.read("lists/L.BAD"), crlf(c.bad));
  EXPECT_EQ(dir.list("lists"), (Lines{"L.BAD", "L.DIR"}));
  expect_no_line_lost(c.list, dir.read("lists/L.DIR"), dir.read("lists/L.BAD"));
}

TEST(MasterRouting, EntryGroupsGoWholeWhereTheirFileLineSendsThem) {
  const std::string long_file_line = "A.ZIP " + std::string(150, 'd');
  const std::string long_continuation = " " + std::string(300, 'c');
  const RoutingCase cases[] = {
      {"file lines next to each other are groups of one",
       {"A.ZIP a", "B.ZIP b", "C.ZIP c"}, {"A.ZIP", "C.ZIP"}, {"A.ZIP a", "C.ZIP c"}, {"B.ZIP b"}},
      {"continuation lines go with the file line after them",
       {" head 1", " head 2", "A.ZIP a", " b 1", "B.ZIP b"}, {"A.ZIP"},
       {" head 1", " head 2", "A.ZIP a"}, {" b 1", "B.ZIP b"}},
      {"19 continuation lines and a found file line",
       continuation(19, "c") + Lines{"A.ZIP a"}, {"A.ZIP"}, continuation(19, "c") + Lines{"A.ZIP a"}, {}},
      {"19 continuation lines and a missing file line",
       Lines{"A.ZIP a"} + continuation(19, "c") + Lines{"B.ZIP b"}, {"A.ZIP"}, {"A.ZIP a"},
       continuation(19, "c") + Lines{"B.ZIP b"}},
      {"20 continuation lines at the end of the list go to the bad list",
       Lines{"A.ZIP a"} + continuation(20, "t"), {"A.ZIP"}, {"A.ZIP a"}, continuation(20, "t")},
      {"a few continuation lines at the end of the list go to the bad list",
       {"A.ZIP a", " tail"}, {"A.ZIP"}, {"A.ZIP a"}, {" tail"}},
      // A "\" line goes to the bad list at once, and again with its group,
      // since a name with a directory part is never found.
      {"\\ lines are copied to the bad list at once and never found",
       {"\\GAMES\\", " c", "\\HEAD x", "A.ZIP a"}, {"A.ZIP", "HEAD"}, {"A.ZIP a"},
       {"\\GAMES\\", "\\GAMES\\", "\\HEAD x", " c", "\\HEAD x"}},
      {"a name with a directory that does not exist is missing, not a run error",
       {"CP/M.  Sep. 1994.", "SUB/A.ZIP a", "A.ZIP a"}, {"A.ZIP"}, {"A.ZIP a"},
       {"CP/M.  Sep. 1994.", "SUB/A.ZIP a"}},
      {"lines over 79 characters are written whole",
       {long_continuation, long_file_line}, {"A.ZIP"}, {long_continuation, long_file_line}, {}},
      {"a file line without a space is searched whole; the empty line is missing",
       {"A.ZIP", "", " c", "B.ZIP"}, {"A.ZIP", "B.ZIP"}, {"A.ZIP", " c", "B.ZIP"}, {""}},
      {"names are found in another letter case", {"a.zip a", "B.Zip b"}, {"A.ZIP", "b.zIP"},
       {"a.zip a", "B.Zip b"}, {}},
      {"an empty list stays empty", {}, {"A.ZIP"}, {}, {}},
  };
  for (const RoutingCase& c : cases) expect_routing("MS=", c);
}

TEST(MasterRouting, TwentyFirstLineOfAnEntryGroupStopsTheRun) {
  TempDir dir;
  const Lines list = Lines{"A.ZIP a", "GONE.ZIP g"} + continuation(20, "c") + Lines{"\\HEAD", "B.ZIP b"};
  dir.write("lists/L.DIR", crlf(list));
  make_files(dir, {"A.ZIP", "B.ZIP"});
  dir.write("VESKORN.CFG", crlf({"MS=lists/L", "DI=files/", "APP", "QUI", "LOG=clean.log"}));
  const auto result = run_veskorn(dir);
  EXPECT_EQ(result.status, 9);
  EXPECT_EQ(result.err, "veskorn: lists/L.DIR: Stopping with error 9: lists/L.DIR: an entry group of more than 20 lines\n");
  // Nothing is replaced; the good list, never put in place, drops its block
  // not yet written; the bad list, which the "\" line reached as it was
  // read, is the run's own and goes again, as the list keeps every line.
  EXPECT_EQ(dir.read("lists/L.DIR"), crlf(list));
  EXPECT_EQ(dir.read("lists/L.NEW"), "");
  EXPECT_FALSE(dir.exists("lists/L.BAD"));
  const std::string log = normalise_log(dir.read("clean.log"));
  EXPECT_TRUE(testing::ends_with(log, crlf({log_record("! ", " VESK processing lists/L.DIR"),
                                           log_record("  ", " VESK Killed descr for GONE.ZIP"),
                                           log_record("! ", " VESK Stopped with error  9 at lists/L.DIR"), ""})))
      << log;
}

TEST(FmsRouting, LinesGoWhereTheLastFileLineSentItsEntry) {
  const RoutingCase cases[] = {
      {"continuation lines go with the file line before them",
       {"A.ZIP a", " a 1", "B.ZIP b", " b 1", " b 2", "C.ZIP c"}, {"A.ZIP", "C.ZIP"},
       {"A.ZIP a", " a 1", "C.ZIP c"}, {"B.ZIP b", " b 1", " b 2"}},
      {"continuation lines before the first file line go to the good list",
       {" head 1", " head 2", "B.ZIP b", " b 1"}, {}, {" head 1", " head 2"}, {"B.ZIP b", " b 1"}},
      {"an entry has no limit on its lines",
       Lines{"A.ZIP a"} + continuation(30, "c") + Lines{"B.ZIP b"} + continuation(25, "d"), {"A.ZIP"},
       Lines{"A.ZIP a"} + continuation(30, "c"), Lines{"B.ZIP b"} + continuation(25, "d")},
      {"\\ lines are file lines like any other",
       {"\\HEAD", " c", "A.ZIP a"}, {"A.ZIP", "HEAD"}, {"A.ZIP a"}, {"\\HEAD", " c"}},
      {"lines over 79 characters are written whole",
       {"A.ZIP " + std::string(200, 'd'), " " + std::string(100, 'c')}, {"A.ZIP"},
       {"A.ZIP " + std::string(200, 'd'), " " + std::string(100, 'c')}, {}},
      {"the empty line is missing and takes its continuation lines along",
       {"A.ZIP", "", " c", "B.ZIP"}, {"A.ZIP", "B.ZIP"}, {"A.ZIP", "B.ZIP"}, {"", " c"}},
      {"an empty list stays empty", {}, {"A.ZIP"}, {}, {}},
  };
  for (const RoutingCase& c : cases) expect_routing("FM=", c);
}

// Every FMS list starts with the missing state clear: a list's opening
// continuation lines stay in its good list, whatever the last file line of
// the list before it found.
TEST(FmsRouting, EveryListStartsWithTheMissingStateClear) {
  struct Case {
    const char* name;
    Lines first, second;
    Lines first_good, first_bad, second_good, second_bad;
  };
  const Case cases[] = {
      {"after a missing file the next list's head stays in its good list",
       {"A.ZIP a", "GONE.ZIP g", " g 1"}, {" g 2", " g 3", "B.ZIP b", " b 1"},
       {"A.ZIP a"}, {"GONE.ZIP g", " g 1"}, {" g 2", " g 3", "B.ZIP b", " b 1"}, {}},
      {"after a found file the next list's head stays in its good list",
       {"GONE.ZIP g", "A.ZIP a"}, {" a 1", "LOST.ZIP l"},
       {"A.ZIP a"}, {"GONE.ZIP g"}, {" a 1"}, {"LOST.ZIP l"}},
      {"an empty list in between changes nothing",
       {"GONE.ZIP g"}, {}, {}, {"GONE.ZIP g"}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("lists/F1.DIR", crlf(c.first));
    dir.write("lists/F2.DIR", crlf(c.second));
    dir.write("lists/F3.DIR", crlf({" after", "B.ZIP b"}));
    make_files(dir, {"A.ZIP", "B.ZIP"});
    dir.write("VESKORN.CFG", crlf({"FM=lists/F1", "FM=lists/F2", "FM=lists/F3", "DI=files/", "OVE", "QUI"}));
    const auto result = run_veskorn(dir);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(dir.read("lists/F1.DIR"), crlf(c.first_good));
    EXPECT_EQ(dir.read("lists/F1.BAD"), crlf(c.first_bad));
    EXPECT_EQ(dir.read("lists/F2.DIR"), crlf(c.second_good));
    EXPECT_EQ(dir.read("lists/F2.BAD"), crlf(c.second_bad));
    EXPECT_EQ(dir.read("lists/F3.DIR"), crlf({" after", "B.ZIP b"}));
    EXPECT_EQ(dir.read("lists/F3.BAD"), "");
  }
}

TEST(FmsRouting, MasterListsLeaveTheMissingStateAlone) {
  TempDir dir;
  dir.write("lists/M.DIR", crlf({"GONE.ZIP g"}));
  dir.write("lists/F.DIR", crlf({" head", "A.ZIP a"}));
  make_files(dir, {"A.ZIP"});
  dir.write("VESKORN.CFG", crlf({"MS=lists/M", "FM=lists/F", "DI=files/", "OVE", "QUI"}));
  const auto result = run_veskorn(dir);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(dir.read("lists/M.BAD"), crlf({"GONE.ZIP g"}));
  EXPECT_EQ(dir.read("lists/F.DIR"), crlf({" head", "A.ZIP a"}));
  EXPECT_EQ(dir.read("lists/F.BAD"), "");
}

// The bytes from a list's first end mark to its end stay at the end of the
// list put in place; the lines before the mark are routed as usual.
TEST(EndMark, BytesFromTheMarkOnStayInTheReplacedList) {
  // A real list of a C64 board with a stray end mark and entries after it.
  const std::string area_list = testing::read_file(VESKORN_SOURCE_DIR "/tests/data/c64-geos-area.DIR");
  const size_t mark = area_list.find('\x1a');
  ASSERT_NE(mark, std::string::npos);
  ASSERT_LT(mark + 1, area_list.size()) << "the list has entries after its end mark";
  const std::string before = area_list.substr(0, mark);
  const std::string tail = area_list.substr(mark);
  // The list's file lines all have the entry name "-"; its first line
  // is a continuation line.
  const Lines lines = lines_of(before);
  ASSERT_EQ(lines.front(), " 1974");

  // A tail longer than the longest text, holding every byte value.
  std::string long_tail = "\x1a";
  for (int i = 0; i < 100000; ++i) long_tail += static_cast<char>(i * 7 % 256);

  struct Case {
    const char* name;
    const char* key;
    std::string list;
    Lines files;
    std::string replaced;
    std::string bad;
  };
  const Case cases[] = {
      {"master list, every file found: the list comes back byte for byte", "MS=", area_list, {"-"}, area_list, ""},
      {"FMS list, every file found: the list comes back byte for byte", "FM=", area_list, {"-"}, area_list, ""},
      {"master list, nothing found: only the bytes from the mark are left", "MS=", area_list, {}, tail, before},
      // Before the first file line the FMS missing state sends lines to the good list.
      {"FMS list, nothing found", "FM=", area_list, {}, " 1974\r\n" + tail, before.substr(7)},
      {"master list ending in an end mark", "MS=", "A.ZIP x\r\nB.ZIP y\r\n\x1a", {"A.ZIP"}, "A.ZIP x\r\n\x1a",
       "B.ZIP y\r\n"},
      {"FMS list ending in an end mark", "FM=", "A.ZIP x\r\nB.ZIP y\r\n\x1a", {"A.ZIP"}, "A.ZIP x\r\n\x1a",
       "B.ZIP y\r\n"},
      {"master list with a mark in mid-line", "MS=", "A.ZIP x\r\nB.ZIP y\x1a rest\r\nC.ZIP z\r\n", {"A.ZIP", "B.ZIP"},
       "A.ZIP x\r\nB.ZIP y\r\n\x1a rest\r\nC.ZIP z\r\n", ""},
      {"a list that is only an end mark", "FM=", "\x1a\x1a", {}, "\x1a\x1a", ""},
      {"a long tail of any bytes, master list", "MS=", "A.ZIP a\r\n" + long_tail, {"A.ZIP"}, "A.ZIP a\r\n" + long_tail,
       ""},
      {"a long tail of any bytes, FMS list", "FM=", "A.ZIP a\r\n" + long_tail, {}, long_tail, "A.ZIP a\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("lists/L.DIR", c.list);
    make_files(dir, c.files);
    // Nothing found in a long list: a loss the guard lets through.
    dir.write("VESKORN.CFG", crlf({std::string(c.key) + "lists/L", "DI=files/", "OVE", "QUI", "LOSS=100"}));
    const auto result = run_veskorn(dir);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(dir.read("lists/L.DIR"), c.replaced);
    EXPECT_EQ(dir.read("lists/L.BAD"), c.bad);
  }
}

// A line ends at CR LF, at CR or at LF, in the configuration and in lists;
// every line written ends with CR LF, but in the good and bad list of a list
// whose line ends are LF alone, where they are LF too. The log keeps CR LF.
TEST(LineEnds, ConfigurationsAndListsAreReadLineByLineWhateverTheirLineEnds) {
  const Lines master = {" m 1", "A.ZIP a", "GONE.ZIP g", "B.ZIP b"};
  const Lines fms = {"A.ZIP a", " a 1", "GONE.ZIP g", " g 1", "B.ZIP b"};
  for (const std::string end : {"\r\n", "\n", "\r"}) {
    SCOPED_TRACE(::testing::PrintToString(end));
    auto join = [&](const Lines& lines, bool last_end) {
      std::string text;
      for (size_t i = 0; i < lines.size(); ++i) text += lines[i] + (i + 1 < lines.size() || last_end ? end : "");
      return text;
    };
    TempDir dir;
    dir.write("lists/M.DIR", join(master, true));
    dir.write("lists/F.DIR", join(fms, false));
    make_files(dir, {"A.ZIP", "B.ZIP"});
    dir.write("VESKORN.CFG", join({"MS=lists/M", "FM=lists/F", "DI=files/", "OVE", "QUI", "LOG=clean.log"}, false));
    const auto result = run_veskorn(dir);
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string out_end = end == "\n" ? "\n" : "\r\n";
    auto written = [&](const Lines& lines) {
      std::string text;
      for (const std::string& line : lines) text += line + out_end;
      return text;
    };
    EXPECT_EQ(dir.read("lists/M.DIR"), written({" m 1", "A.ZIP a", "B.ZIP b"}));
    EXPECT_EQ(dir.read("lists/M.BAD"), written({"GONE.ZIP g"}));
    EXPECT_EQ(dir.read("lists/F.DIR"), written({"A.ZIP a", " a 1", "B.ZIP b"}));
    EXPECT_EQ(dir.read("lists/F.BAD"), written({"GONE.ZIP g", " g 1"}));
    EXPECT_NE(normalise_log(dir.read("clean.log")).find(log_record("  ", " VESK Search path 1  = files/\r\n")),
              std::string::npos);
  }
}

// The line ends the run writes follow the list's first line end: LF alone
// makes an LF list, whose good list, appended bad-list lines (the line end
// that comes before the first of them after an unfinished last line too) and
// restored entries end in LF; anything else gets CR LF. Bytes copied as they
// stand (the end-mark tail, the bad list's old lines) keep theirs.
TEST(LineEnds, TheLinesWrittenForAListEndAsTheListsFirstLineEnds) {
  struct Case {
    const char* what;
    std::string list;
    std::string old_bad;  // "" when there is none
    Lines options;
    std::string replaced;
    std::string bad;
  };
  const Case cases[] = {
      {"LF lines, a new bad list", "A.ZIP a\nGONE.ZIP g\nB.ZIP b\n", "", {"APP"}, "A.ZIP a\nB.ZIP b\n", "GONE.ZIP g\n"},
      {"LF lines, appended after an unfinished line", "A.ZIP a\nGONE.ZIP g\n", "OLD.ZIP o", {"APP"}, "A.ZIP a\n",
       "OLD.ZIP o\nGONE.ZIP g\n"},
      {"LF lines, appended at an end mark after an unfinished line", "A.ZIP a\nGONE.ZIP g\n", "OLD.ZIP o\x1a", {"APP"},
       "A.ZIP a\n", "OLD.ZIP o\nGONE.ZIP g\n"},
      {"LF lines, appended after old CR LF lines", "A.ZIP a\nGONE.ZIP g\n", "OLD.ZIP o\r\n", {"APP"}, "A.ZIP a\n",
       "OLD.ZIP o\r\nGONE.ZIP g\n"},
      {"LF first, CR LF after: an LF list", "A.ZIP a\nGONE.ZIP g\r\nB.ZIP b\r\n", "", {"OVE"}, "A.ZIP a\nB.ZIP b\n",
       "GONE.ZIP g\n"},
      {"CR LF first, LF after: CR LF", "A.ZIP a\r\nGONE.ZIP g\nB.ZIP b\n", "", {"OVE"}, "A.ZIP a\r\nB.ZIP b\r\n",
       "GONE.ZIP g\r\n"},
      {"CR first, LF after: CR LF", "A.ZIP a\rGONE.ZIP g\nB.ZIP b\n", "", {"OVE"}, "A.ZIP a\r\nB.ZIP b\r\n",
       "GONE.ZIP g\r\n"},
      {"no line end at all: CR LF", "A.ZIP a", "", {"OVE"}, "A.ZIP a\r\n", ""},
      {"an end mark before the first line end: CR LF", "A.ZIP a\x1a\nB.ZIP b\n", "", {"OVE"}, "A.ZIP a\r\n\x1a\nB.ZIP b\n",
       ""},
      {"LF lines with an end-mark tail, copied as it stands", "A.ZIP a\nGONE.ZIP g\n\x1aTAIL\r\n", "", {"OVE"},
       "A.ZIP a\n\x1aTAIL\r\n", "GONE.ZIP g\n"},
      {"a first line longer than one read, then LF", "A.ZIP " + std::string(9000, 'a') + "\nGONE.ZIP g\r\n", "", {"OVE"},
       "A.ZIP " + std::string(9000, 'a') + "\n", "GONE.ZIP g\n"},
      {"LF lines, an entry restored from a CR LF bad list", "A.ZIP a\nGONE.ZIP g\n", "B.ZIP b\r\n", {"APP", "RESTORE"},
       "A.ZIP a\nB.ZIP b\n", "GONE.ZIP g\n"},
  };
  for (const char* key : {"MS=", "FM="}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(key) + c.what);
      TempDir dir;
      dir.write("lists/L.DIR", c.list);
      if (!c.old_bad.empty()) dir.write("lists/L.BAD", c.old_bad);
      make_files(dir, {"A.ZIP", "B.ZIP"});
      dir.write("VESKORN.CFG", crlf(Lines{std::string(key) + "lists/L", "DI=files/", "QUI", "LOG=clean.log"} + c.options));
      const auto result = run_veskorn(dir);
      ASSERT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(dir.read("lists/L.DIR"), c.replaced);
      EXPECT_EQ(dir.read("lists/L.BAD"), c.bad);
      // The log is no list's: CR LF, whatever the lists.
      const std::string log = dir.read("clean.log");
      EXPECT_NE(log.find(" VESK Finished run.\r\n\r\n"), std::string::npos) << log;
      EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), std::count(log.begin(), log.end(), '\r')) << log;
    }
  }
}

// A real LF list from an archive: every line that stays or goes ends in LF
// alone, and none is lost.
TEST(LineEnds, ARealLfListKeepsItsLineEnds) {
  const std::string list = testing::read_file(VESKORN_SOURCE_DIR "/tests/data/ftp-dir-index-header-lf.TXT");
  ASSERT_FALSE(list.empty());
  ASSERT_EQ(list.find('\r'), std::string::npos) << "not an LF list";
  for (const char* key : {"MS=", "FM="}) {
    SCOPED_TRACE(key);
    TempDir dir;
    dir.write("lists/TI85.DIR", list);
    make_files(dir, {"HELLO.UUE", "ICEBERG.85", "TAB2.85", "00_INDEX.TXT"});
    dir.write("VESKORN.CFG", crlf({std::string(key) + "lists/TI85", "DI=files/", "OVE", "QUI"}));
    const auto result = run_veskorn(dir);
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string good = dir.read("lists/TI85.DIR");
    const std::string bad = dir.read("lists/TI85.BAD");
    EXPECT_NE(good, list);
    EXPECT_EQ(good.find('\r'), std::string::npos) << good;
    EXPECT_EQ(bad.find('\r'), std::string::npos) << bad;
    EXPECT_NE(good.find("ICEBERG.85        Iceberg game for TI-85\n"), std::string::npos) << good;
    EXPECT_NE(bad.find("RPN3.85           Revere Polish Notation evaluator version 3. TI-85.\n"), std::string::npos) << bad;
    EXPECT_EQ(testing::lines_lost(lines_of(list), {good, bad}), Lines{});
  }
}

TEST(LetterCase, ListsAndFilesAreFoundInAnotherCaseAndOutputsNamedFromTheStoredName) {
  TempDir dir;
  dir.write("LISTS/AREA1.DIR", crlf({"FOO.ZIP x", "foo.zip y", "bar.zip z"}));
  dir.write("Files/Foo.Zip", "x");
  dir.write("VESKORN.CFG", crlf({"MS=lists/area1", "DI=files/", "OVE", "QUI", "LOG=clean.log"}));
  const auto result = run_veskorn(dir);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(dir.list(), (Lines{"Files", "LISTS", "VESKORN.CFG", "clean.log"}));
  EXPECT_EQ(dir.list("LISTS"), (Lines{"AREA1.BAD", "AREA1.DIR"}));
  EXPECT_EQ(dir.read("LISTS/AREA1.DIR"), crlf({"FOO.ZIP x", "foo.zip y"}));
  EXPECT_EQ(dir.read("LISTS/AREA1.BAD"), crlf({"bar.zip z"}));
  // The log keeps the names built from the configured base path.
  const std::string log = normalise_log(dir.read("clean.log"));
  EXPECT_NE(log.find(log_record("! ", " VESK processing lists/area1.DIR\r\n")), std::string::npos) << log;
  EXPECT_NE(log.find(log_record("  ", " VESK Replaced lists/area1.DIR with lists/area1.NEW\r\n")), std::string::npos)
      << log;
}

TEST(LetterCase, ListsThatDifferOnlyInCaseEachGetTheirOwnOutputs) {
  for (const char* mode : {"OVE", "APP"}) {
    SCOPED_TRACE(mode);
    TempDir dir;
    dir.write("lists/a.DIR", crlf({"X.ZIP x", "GONE1 g"}));
    dir.write("lists/A.DIR", crlf({"Y.ZIP y", "GONE2 g"}));
    make_files(dir, {"X.ZIP", "Y.ZIP"});
    dir.write("VESKORN.CFG", crlf({"MS=lists/a", "FM=lists/A", "DI=files/", mode, "QUI"}));
    const auto result = run_veskorn(dir);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(dir.list("lists"), (Lines{"A.BAD", "A.DIR", "a.BAD", "a.DIR"}));
    EXPECT_EQ(dir.read("lists/a.DIR"), crlf({"X.ZIP x"}));
    EXPECT_EQ(dir.read("lists/a.BAD"), crlf({"GONE1 g"}));
    EXPECT_EQ(dir.read("lists/A.DIR"), crlf({"Y.ZIP y"}));
    EXPECT_EQ(dir.read("lists/A.BAD"), crlf({"GONE2 g"}));
  }
}

// Lays out lists/<base>.DIR and lists/<base>.dir for the first base name
// whose ".dir" comes first in directory order, so that "lists/<base in lower
// case>" names the ".dir" by the letter-case rule (the first entry that
// differs only in case). Returns the base, or "".
std::string lay_out_case_pair(const TempDir& dir, const Lines& upper, const Lines& lower) {
  for (int i = 1; i < 40; ++i) {
    const std::string base = "AREA" + std::to_string(i);
    dir.write("lists/" + base + ".DIR", crlf(upper));
    dir.write("lists/" + base + ".dir", crlf(lower));
    std::string first;
    DIR* d = ::opendir((dir / "lists").c_str());
    for (dirent* e; d != nullptr && (e = ::readdir(d)) != nullptr;) {
      if (::strcasecmp(e->d_name, (base + ".DIR").c_str()) == 0) {
        first = e->d_name;
        break;
      }
    }
    if (d != nullptr) ::closedir(d);
    if (first == base + ".dir") return base;
    std::filesystem::remove(dir / ("lists/" + base + ".DIR"));
    std::filesystem::remove(dir / ("lists/" + base + ".dir"));
  }
  return "";
}

// Two list files whose good lists, or (in overwrite mode or with RESTORE)
// bad lists, would be one file: the run stops at the second list's start,
// before it writes anything, and neither list loses a line. In append mode
// two lists may append to one bad list.
TEST(SharedOutputs, TheSecondListStopsBeforeItWritesAnOutputOfTheFirst) {
  const Lines first = {"A.ZIP a", "GONE1.ZIP g"};
  const Lines second = {"B.ZIP b", "GONE2.ZIP g"};
  struct Case {
    const char* what;
    bool case_pair;  // lists/<base>.DIR and lists/<base>.dir; else lists/ONE.DIR and lists/TWO.DIR, TWO.BAD -> ONE.BAD
    Lines options;
    const char* shared;  // the output named in the stop, "" when the run goes on
  };
  const Case cases[] = {
      {"names that differ in the case of the extension, overwrite mode", true, {"OVE"}, ".NEW"},
      {"names that differ in the case of the extension, append mode", true, {"APP"}, ".NEW"},
      {"bad lists that are one file through a link, overwrite mode", false, {"OVE"}, ".BAD"},
      {"bad lists that are one file through a link, with RESTORE", false, {"APP", "RESTORE"}, ".BAD"},
      {"bad lists that are one file through a link, append mode", false, {"APP"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    make_files(dir, {"A.ZIP", "B.ZIP"});
    std::string one = "lists/ONE", two = "lists/TWO";
    if (c.case_pair) {
      const std::string base = lay_out_case_pair(dir, first, second);
      ASSERT_NE(base, "") << "no name pair found whose lower-case list comes first";
      one = "lists/" + base;
      two = one;
      for (char& ch : two) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    } else {
      dir.write("lists/ONE.DIR", crlf(first));
      dir.write("lists/TWO.DIR", crlf(second));
      ASSERT_EQ(::symlink("ONE.BAD", (dir / "lists/TWO.BAD").c_str()), 0);
    }
    Lines config = {"MS=" + one, "MS=" + two, "DI=files/", "QUI", "LOG=clean.log"};
    config.insert(config.end(), c.options.begin(), c.options.end());
    dir.write("VESKORN.CFG", crlf(config));
    // The two list files as they are named on disk.
    const std::string one_file = one + ".DIR";
    const std::string two_file = c.case_pair ? one + ".dir" : two + ".DIR";

    const auto result = run_veskorn(dir);
    if (std::string(c.shared).empty()) {
      ASSERT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(dir.read(one_file), crlf({"A.ZIP a"}));
      EXPECT_EQ(dir.read(two_file), crlf({"B.ZIP b"}));
      EXPECT_EQ(dir.read("lists/ONE.BAD"), crlf({"GONE1.ZIP g", "GONE2.ZIP g"}));
      continue;
    }
    EXPECT_EQ(result.status, 70);
    EXPECT_EQ(result.err, "veskorn: " + two + ".DIR: Stopping with error 70: " + two + c.shared +
                              ": its good or bad list is that of another list of this run\n");
    // Nothing is replaced, and no line of the second list went into the
    // first list's outputs.
    EXPECT_EQ(dir.read(one_file), crlf(first));
    EXPECT_EQ(dir.read(two_file), crlf(second));
    EXPECT_EQ(dir.read(one + ".NEW"), crlf({"A.ZIP a"}));
    if (dir.exists(one + ".BAD")) {
      EXPECT_EQ(dir.read(one + ".BAD").find("GONE2"), std::string::npos);
    }
    const std::string log = normalise_log(dir.read("clean.log"));
    EXPECT_EQ(log.find("Killed descr for GONE2.ZIP"), std::string::npos) << log;
    EXPECT_NE(log.find(log_record("! ", " VESK Stopped with error  70 at " + two + ".DIR")), std::string::npos) << log;
  }
}

}  // namespace
}  // namespace veskorn
