// Where whole runs of the built program send the lines of description
// lists: the entry groups of master lists, the missing state of FMS lists,
// the end mark, line ends, and the letter case of names on disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/area.h"
#include "support/whole_run.h"

namespace veskorn {
namespace {

using testing::crlf;
using testing::log_record;
using testing::normalise_log;
using testing::run_veskorn;
using testing::TempDir;
using Lines = std::vector<std::string>;

// n continuation lines " <tag> 1" ... " <tag> n".
Lines continuation(int n, const std::string& tag) {
  Lines lines;
  for (int i = 1; i <= n; ++i) lines.push_back(" " + tag + " " + std::to_string(i));
  return lines;
}

Lines operator+(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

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
  // Nothing is replaced; the outputs hold what was written before the stop,
  // the "\" line included, which went to the bad list as it was read.
  EXPECT_EQ(dir.read("lists/L.DIR"), crlf(list));
  EXPECT_EQ(dir.read("lists/L.NEW"), crlf({"A.ZIP a"}));
  EXPECT_EQ(dir.read("lists/L.BAD"), crlf({"GONE.ZIP g", "\\HEAD"}));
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
// every line written ends with CR LF.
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
    EXPECT_EQ(dir.read("lists/M.DIR"), crlf({" m 1", "A.ZIP a", "B.ZIP b"}));
    EXPECT_EQ(dir.read("lists/M.BAD"), crlf({"GONE.ZIP g"}));
    EXPECT_EQ(dir.read("lists/F.DIR"), crlf({"A.ZIP a", " a 1", "B.ZIP b"}));
    EXPECT_EQ(dir.read("lists/F.BAD"), crlf({"GONE.ZIP g", " g 1"}));
    EXPECT_NE(normalise_log(dir.read("clean.log")).find(log_record("  ", " VESK Search path 1  = files/\r\n")),
              std::string::npos);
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

}  // namespace
}  // namespace veskorn
