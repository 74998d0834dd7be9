/*
 * Exercises TextFiles, which reads and writes line-based text files under small file numbers and
 * reports failures as RunError numbers. The fixture writes a file's raw bytes into a temporary
 * directory, lets the class work on it, and compares the lines returned or the bytes left on disk.
 * A FaultEnv sits below the class through Paths, so tests can count write calls and make system
 * calls fail. File numbers are shared state within a test: one must be closed before it can be
 * opened again.
 */
#include "files/text_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "files/run_error.h"
#include "support/fault_env.h"
#include "support/temp_dir.h"

namespace veskorn {
namespace {

using testing::TempDir;

// Zero stands for "no run error". Any other exception type passes through and fails the calling
// test.
int run_error_of(const std::function<void()>& step) {
  try {
    step();
  } catch (const RunError& e) {
    return e.number;
  }
  return 0;
}

// Member order matters: paths_ is built on env_ and files_ on paths_. Destruction runs in reverse,
// so files_ goes while the directory and the environment still exist.
class TextFilesTest : public ::testing::Test {
 protected:
  // Reads the same bytes twice, once with at_end and read_line and once with
  // read_line_unless_at_end, and expects equal results. It leaves file number 1 closed, so it can
  // be called repeatedly within one test.
  std::vector<std::string> read_all(const std::string& content) {
    std::string path = dir_.write("list.dir", content);
    files_.open(OpenMode::kInput, 1, path);
    std::vector<std::string> lines;
    while (!files_.at_end(1)) lines.push_back(files_.read_line(1));
    files_.close(1);
    // The reader of the list passes takes the same lines.
    files_.open(OpenMode::kInput, 1, path);
    std::vector<std::string> again;
    // Starts non-empty so that a reader that appended to the string, or left it untouched for an
    // empty line, would show up in the comparison.
    std::string line = "left from before";
    while (files_.read_line_unless_at_end(1, &line)) again.push_back(line);
    files_.close(1);
    EXPECT_EQ(again, lines);
    return lines;
  }

  TempDir dir_;
  FaultEnv env_;
  Paths paths_{env_};
  TextFiles files_{paths_};
};

TEST_F(TextFilesTest, ReadsLinesByTheLineModel) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> lines;
  };
  const std::string big(300, 'x');
  // CR LF counts as one line end, but LF CR as two: in "abc\n\rdef" the LF ends "abc" and the CR
  // ends an empty line. Literals are split after \x1a because a following a to f would be taken as
  // further hex digits. The case with a zero byte passes its length, 7, since a plain C string
  // would stop at the zero.
  const Case cases[] = {
      {"CR LF", "abc\r\ndef\r\n", {"abc", "def"}},
      {"CR alone", "abc\rdef\r", {"abc", "def"}},
      {"LF alone ends a line too", "abc\ndef\n", {"abc", "def"}},
      {"LF before CR", "abc\n\rdef", {"abc", "", "def"}},
      {"CR LF LF x", "\r\n\nx", {"", "", "x"}},
      {"last line without line end", "abc\r\ndef", {"abc", "def"}},
      {"end mark ends the file", std::string("abc\x1a" "def\r\n"), {"abc"}},
      {"empty file", "", {}},
      {"starts with the end mark", std::string("\x1a" "abc"), {}},
      {"tab and zero bytes are characters", std::string("a\tb\0c\r\n", 7), {std::string("a\tb\0c", 5)}},
      {"line longer than the read-ahead", big + "\r\n" + big, {big, big}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_all(c.bytes), c.lines) << c.what;
}

TEST_F(TextFilesTest, ReadAheadShowsWhatComesNextAndTakesNothing) {
  // More lines than one block read ahead holds.
  std::vector<std::string> lines;
  std::string bytes;
  for (int i = 0; i < 3000; ++i) {
    lines.push_back("FILE" + std::to_string(i) + ".ZIP  some description of the file");
    bytes += lines.back() + "\r\n";
  }
  bytes += "last";
  lines.push_back("last");
  files_.open(OpenMode::kInput, 1, dir_.write("ahead.dir", bytes));
  std::string line;
  size_t whole = 0;  // the times the next line was buffered whole
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view ahead;
    ASSERT_TRUE(files_.read_line_unless_at_end(1, &line, &ahead));
    ASSERT_EQ(line, lines[i]);
    if (i + 1 < lines.size()) {
      // The bytes expected next: CR LF follows except when lines[i + 1] is the final "last", which
      // has no line end.
      const std::string next = lines[i + 1] + (i + 2 < lines.size() ? "\r\n" : "");
      // Compares only the common length, because the view may stop inside the next line or run on
      // into later ones. An empty view would pass too, which is why whole is counted.
      EXPECT_EQ(ahead.substr(0, next.size()), std::string_view(next).substr(0, ahead.size())) << i;
      if (ahead.size() >= next.size()) ++whole;
    } else {
      EXPECT_EQ(ahead, "");
    }
  }
  // There are 3001 lines and the last has no successor, so whole can reach 3000. At least 2998 is
  // required, leaving room for two lines cut by the edge of a block.
  EXPECT_GE(whole, lines.size() - 3);
  EXPECT_FALSE(files_.read_line_unless_at_end(1, &line));
  files_.close(1);
}

TEST_F(TextFilesTest, LongestLineIsReadWholeAndOneMoreIsRunError15) {
  // The limit counts the text without its line end, so kLongestText characters plus CR LF still
  // fit.
  EXPECT_EQ(read_all(std::string(kLongestText, 'a') + "\r\n").at(0).size(), kLongestText);
  std::string path = dir_.write("long.dir", std::string(kLongestText + 1, 'a'));
  files_.open(OpenMode::kInput, 1, path);
  EXPECT_EQ(run_error_of([&] { files_.read_line(1); }), 15);
}

TEST_F(TextFilesTest, ReadingPastTheEndMarkIsRunError62) {
  std::string path = dir_.write("l.dir", std::string("abc\x1a" "def"));
  files_.open(OpenMode::kInput, 1, path);
  EXPECT_EQ(files_.read_line(1), "abc");
  EXPECT_TRUE(files_.at_end(1));
  // Bytes do follow the mark, yet the read fails: the mark is the end of the file for read_line as
  // well as for at_end.
  EXPECT_EQ(run_error_of([&] { files_.read_line(1); }), 62);
}

// A line goes to the system whole, its items and its line end in one write,
// so that a killed run never leaves half of it; items with no line end yet
// are written when the file is closed.
TEST_F(TextFilesTest, WritesEachLineWithOneWrite) {
  std::string path = dir_ / "out.txt";
  files_.open(OpenMode::kOutput, 2, path);
  // Taken after the open, so that only writes caused by the items below are counted.
  long before = env_.writes();
  files_.write(2, "Found");
  files_.write_number(2, 53);
  EXPECT_EQ(env_.writes() - before, 0);
  files_.end_line(2);
  EXPECT_EQ(env_.writes() - before, 1);
  // The two spaces belong to the number item, " 53 ": the first holds the place of a minus sign,
  // the second always follows the digits.
  EXPECT_EQ(dir_.read("out.txt"), "Found 53 \r\n");  // on disk before the close
  files_.write_line(2, "One item");
  EXPECT_EQ(env_.writes() - before, 2);
  files_.write_line(2, "");
  EXPECT_EQ(env_.writes() - before, 3);
  EXPECT_EQ(dir_.read("out.txt"), "Found 53 \r\nOne item\r\n\r\n");
  files_.write(2, "unfinished");
  EXPECT_EQ(dir_.read("out.txt"), "Found 53 \r\nOne item\r\n\r\n");
  files_.close(2);
  EXPECT_EQ(env_.writes() - before, 4);
  EXPECT_EQ(dir_.read("out.txt"), "Found 53 \r\nOne item\r\n\r\nunfinished");
}

// A file written in blocks (the good list) takes many lines per write and
// has them all once it is closed.
TEST_F(TextFilesTest, WritesInBlocksWhenAsked) {
  files_.open(OpenMode::kOutput, 2, dir_ / "good.txt");
  files_.write_in_blocks(2);
  long before = env_.writes();
  std::string expected;
  for (int i = 0; i < 5000; ++i) {
    std::string line = "FILE" + std::to_string(i) + ".ZIP  a description of some length";
    // Alternates the two ways of writing a line, since both must keep their order in the same
    // block.
    if (i % 2 == 0) {
      files_.write(2, line);
      files_.end_line(2);
    } else {
      files_.write_line(2, line);
    }
    expected += line + "\r\n";
  }
  files_.close(2);
  EXPECT_EQ(dir_.read("good.txt"), expected);
  // The lines come to 218890 bytes, so the bound is 218890 / 65536 + 1 = 4 writes for 5000 lines,
  // the one at close included.
  EXPECT_LE(env_.writes() - before, static_cast<long>(expected.size() / (64 * 1024) + 1));
}

TEST(NumberFormat, SignDigitsAndOneSpace) {
  struct Case {
    std::int64_t value;
    const char* text;
  };
  // Values sit on both sides of a change in digit count, such as 99 and 100, and at the 64-bit
  // limits. INT64_MIN needs care because its positive counterpart does not fit in the type.
  const Case cases[] = {{1, " 1 "},   {30, " 30 "}, {0, " 0 "}, {120, " 120 "}, {-7, "-7 "},
                        {9, " 9 "}, {10, " 10 "}, {99, " 99 "}, {100, " 100 "}, {-1005, "-1005 "},
                        {10203, " 10203 "}, {999999, " 999999 "}, {1000000, " 1000000 "},
                        {2147483647, " 2147483647 "}, {INT64_MAX, " 9223372036854775807 "},
                        {INT64_MIN, "-9223372036854775808 "}};
  for (const auto& c : cases) {
    EXPECT_EQ(number_item_text(c.value), c.text);
    NumberItemBuffer buffer;
    EXPECT_EQ(number_item_text(c.value, buffer), c.text);
  }
}

TEST_F(TextFilesTest, AppendStartsAtTheFirstEndMarkOfTheLast256Bytes) {
  struct Case {
    const char* what;
    std::string before;
    std::string after;
  };
  const std::string pad(300, '.');
  // The 256-byte window is tested at its edge. With 300 dots the file has 302 bytes, the window
  // starts at offset 46 and the mark at offset 1 is kept as text. With 255 dots the file has 257
  // bytes, the window starts at offset 1, and the file is cut there to "a" before the new line is
  // added.
  const Case cases[] = {
      {"mark as last byte is overwritten", "old\r\n\x1a", "old\r\nnew\r\n"},
      // An unfinished last line is ended first, so that the new line never
      // runs on from it.
      {"mark followed by bytes", "old\x1a\x1a" "zz", "old\r\nnew\r\n"},
      {"mark 300 bytes before the end stays", "a\x1a" + pad, "a\x1a" + pad + "\r\nnew\r\n"},
      {"no mark", "old", "old\r\nnew\r\n"},
      {"mark first of the last 256 bytes, after an unfinished line", "a\x1a" + std::string(255, '.'), "a\r\nnew\r\n"},
      {"no mark, last line ended by a lone CR", "old\r", "old\rnew\r\n"},
      {"no mark, last line ended by a lone LF", "old\n", "old\nnew\r\n"},
      {"empty file", "", "new\r\n"},
  };
  for (const auto& c : cases) {
    std::string path = dir_.write("log.txt", c.before);
    files_.open(OpenMode::kAppend, 4, path);
    files_.write(4, "new");
    files_.end_line(4);
    // An empty item cuts the file at the writing position.
    files_.write(4, "");
    files_.close(4);
    EXPECT_EQ(dir_.read("log.txt"), c.after) << c.what;
  }
  // A file that gets nothing appended stays as it was.
  std::string path = dir_.write("log.txt", "old");
  // The missing line end after "old" is added only once something is written, not by opening.
  files_.open(OpenMode::kAppend, 4, path);
  files_.close(4);
  EXPECT_EQ(dir_.read("log.txt"), "old");
}

TEST_F(TextFilesTest, OpenModesCreateEmptyOrKeep) {
  dir_.write("exists.txt", "keep");
  files_.open(OpenMode::kOutput, 2, dir_ / "exists.txt");
  files_.close(2);
  EXPECT_EQ(dir_.read("exists.txt"), "");
  files_.open(OpenMode::kAppend, 3, dir_ / "new.txt");
  files_.close(3);
  EXPECT_TRUE(dir_.exists("new.txt"));
}

TEST_F(TextFilesTest, OpenFindsNamesInAnyLetterCaseAndCreatesAsWritten) {
  dir_.write("Lists/AREA1.DIR", "line\r\n");
  files_.open(OpenMode::kInput, 1, dir_.path() + "\\lists\\area1.dir");
  // path() gives the name as found on disk, with backslashes turned into slashes, not the name
  // that was asked for.
  EXPECT_EQ(files_.path(1), dir_.path() + "/Lists/AREA1.DIR");
  files_.close(1);
  files_.open(OpenMode::kOutput, 2, dir_.path() + "/LISTS/Area1.New");
  // The existing directory keeps its spelling on disk, while the new file takes its own from the
  // request.
  EXPECT_EQ(files_.path(2), dir_.path() + "/Lists/Area1.New");
  files_.close(2);
}

TEST_F(TextFilesTest, OpenFailuresRaiseTheirRunErrors) {
  dir_.write("ro.txt", "x");
  ::chmod((dir_ / "ro.txt").c_str(), 0444);
  dir_.mkdir("sub");
  ::mkfifo((dir_ / "fifo").c_str(), 0644);
  ::symlink((dir_ / "nowhere").c_str(), (dir_ / "dangling").c_str());
  struct Case {
    OpenMode mode;
    std::string name;
    int run_error;
  };
  // A missing file gives 53 but a missing directory on the way to it 76. A dangling link depends
  // on the mode: input finds no file, 53, while output is refused with 75 instead of creating the
  // link's target.
  const Case cases[] = {
      {OpenMode::kInput, "", 64},
      {OpenMode::kInput, dir_ / "a*", 64},
      {OpenMode::kOutput, dir_ / "a?", 64},
      {OpenMode::kInput, dir_ / "missing.txt", 53},
      {OpenMode::kInput, dir_ / "nodir/x.txt", 76},
      {OpenMode::kOutput, dir_ / "nodir/x.txt", 76},
      {OpenMode::kInput, "C:\\X.TXT", 68},
      {OpenMode::kOutput, dir_ / "ro.txt", 75},  // read-only, also as root
      {OpenMode::kAppend, dir_ / "ro.txt", 75},
      {OpenMode::kInput, dir_ / "sub", 75},
      {OpenMode::kOutput, dir_ / "sub", 75},
      {OpenMode::kInput, dir_ / "fifo", 75},  // never waits for a writer
      {OpenMode::kAppend, dir_ / "fifo", 75},
      {OpenMode::kAppend, "/dev/null", 54},
      {OpenMode::kOutput, dir_ / "dangling", 75},
      {OpenMode::kInput, dir_ / "dangling", 53},
      {OpenMode::kInput, dir_ / std::string(300, 'n'), 64},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run_error_of([&] { files_.open(c.mode, 1, c.name); }), c.run_error)
        << "mode " << static_cast<int>(c.mode) << " name " << c.name;
    // A failed open must leave the number free; otherwise the next case would get 55 in place of
    // its own error.
    EXPECT_FALSE(files_.is_open(1));
  }
  // The refused output open must not have emptied the file first.
  EXPECT_EQ(dir_.read("ro.txt"), "x");
}

TEST_F(TextFilesTest, FileNumberRules) {
  std::string path = dir_.write("a.txt", "x\r\n");
  files_.open(OpenMode::kInput, 1, path);
  EXPECT_EQ(run_error_of([&] { files_.open(OpenMode::kInput, 1, path); }), 55);
  // Getting 54, wrong mode, and not 52, not open, also shows that the refused second open left the
  // first one in place.
  EXPECT_EQ(run_error_of([&] { files_.write(1, "x"); }), 54);
  EXPECT_EQ(run_error_of([&] { files_.read_line(2); }), 52);
  EXPECT_EQ(run_error_of([&] { files_.at_end(3); }), 52);
  files_.open(OpenMode::kOutput, 2, dir_ / "b.txt");
  EXPECT_EQ(run_error_of([&] { files_.at_end(2); }), 54);
  std::string line;
  EXPECT_EQ(run_error_of([&] { files_.read_line_unless_at_end(2, &line); }), 54);
  EXPECT_EQ(run_error_of([&] { files_.read_line_unless_at_end(3, &line); }), 52);
  EXPECT_EQ(run_error_of([&] { files_.write_line(1, "x"); }), 54);
  EXPECT_EQ(run_error_of([&] { files_.write_line(3, "x"); }), 52);
  files_.close(7);  // not open: nothing happens
  files_.close_all();
  EXPECT_FALSE(files_.is_open(1));
  EXPECT_FALSE(files_.is_open(2));
}

TEST_F(TextFilesTest, SystemFailuresBecomeRunErrors) {
  struct Case {
    const char* call;
    int err;
    int run_error;
  };
  const Case cases[] = {{"write", ENOSPC, 61}, {"write", EIO, 72}, {"write", EROFS, 70},
                        {"read", EIO, 72},     {"open", EMFILE, 67}, {"open", EACCES, 75}};
  for (const auto& c : cases) {
    std::string path = dir_.write("in.txt", "line\r\n");
    // The function returns the errno to inject, or 0 to let the call through. It is installed
    // after in.txt is written and refers to c, so it is removed again before the case ends.
    env_.fail_when([&](const std::string& call, const std::string&) { return call == c.call ? c.err : 0; });
    // One sequence that opens, reads and writes serves all the cases; the first injected failure
    // ends it.
    int got = run_error_of([&] {
      files_.open(OpenMode::kInput, 1, path);
      files_.at_end(1);
      files_.open(OpenMode::kOutput, 2, dir_ / "out.txt");
      files_.write(2, "x");
      files_.end_line(2);
    });
    // Removed before close_all, which may still have pending items to write and runs outside
    // run_error_of.
    env_.fail_when(nullptr);
    files_.close_all();
    EXPECT_EQ(got, c.run_error) << c.call << " errno " << c.err;
  }
}

TEST_F(TextFilesTest, ShortWriteKeepsWhatFitAndIsRunError61) {
  files_.open(OpenMode::kOutput, 2, dir_ / "out.txt");
  // Makes the very next write take only 2 of the 8 bytes of "abcdef" and its CR LF.
  env_.short_write(env_.writes() + 1, 2);
  EXPECT_EQ(run_error_of([&] {
              files_.write(2, "abcdef");
              files_.end_line(2);
            }),
            61);
  // Closing must neither raise again nor write the remainder, so the file ends at "ab".
  files_.close(2);
  EXPECT_EQ(dir_.read("out.txt"), "ab");
}

TEST_F(TextFilesTest, CopiesTheBytesFromTheEndMarkOn) {
  // The tail is over 100000 bytes and contains a line end, so the copy must handle a long rest and
  // leave its bytes unchanged.
  std::string tail = std::string("\x1a") + "after the mark\r\n" + std::string(100000, 'z');
  std::string path = dir_.write("l.dir", "one\r\n" + tail);
  files_.open(OpenMode::kInput, 1, path);
  files_.open(OpenMode::kOutput, 2, dir_ / "l.new");
  while (!files_.at_end(1)) {
    files_.write(2, files_.read_line(1));
    files_.end_line(2);
  }
  // Called once at_end is true, with the input standing at the mark. The mark itself is copied
  // too, and nothing is added after the last byte.
  files_.copy_rest_after_end_mark(1, 2);
  files_.close_all();
  EXPECT_EQ(dir_.read("l.new"), "one\r\n" + tail);
}

}  // namespace
}  // namespace veskorn
