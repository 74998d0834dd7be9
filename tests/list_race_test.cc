// A board that appends to a list while the run cleans it: whatever the
// moment, the appended line ends up in the list (the list put in place, or
// the old list kept when the run stops with 70), never in neither.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/stat.h>
#include <time.h>

#include <string>
#include <vector>

#include "support/fault_env.h"
#include "support/lines.h"
#include "support/temp_dir.h"
#include "support/whole_run.h"

namespace veskorn {
namespace {

using testing::crlf;
using testing::TempDir;
using testing::Lines;

const Lines kList = {"A.ZIP a", " a 1", "GONE.ZIP g", "B.ZIP b"};
const char* const kAppended = "NEW.ZIP  uploaded while the run was on";

// Appends a line the way a board does: at the end, or over the end mark
// when the list has one (a DOS program writes from the mark and puts a new
// mark after its line). With `keep_time` the list's modification time is
// set back afterwards, as a file system with coarse time stamps shows it, or
// an appender that keeps the time.
void append_upload(const std::string& list, bool over_end_mark, bool keep_time = false) {
  int fd = ::open(list.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  struct stat before;
  ASSERT_EQ(::fstat(fd, &before), 0);
  off_t end = ::lseek(fd, 0, SEEK_END);
  std::string line = std::string(kAppended) + "\r\n";
  off_t at = end;
  if (over_end_mark) {
    char last = 0;
    ASSERT_EQ(::pread(fd, &last, 1, end - 1), 1);
    if (last == 0x1A) at = end - 1;
    line += '\x1A';
  }
  ASSERT_EQ(::pwrite(fd, line.data(), line.size(), at), static_cast<ssize_t>(line.size()));
  if (keep_time) {
    const timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
    ASSERT_EQ(::futimens(fd, times), 0);
  }
  ::close(fd);
}

bool holds_line(const std::string& text, const std::string& line) {
  return text.find(line + "\r\n") != std::string::npos;
}

struct Setting {
  const char* name;
  const char* kind;  // "MS" or "FM"
  bool end_mark;     // the list ends in an end mark the board writes over
  bool append_mode;
};

const Setting kSettings[] = {
    {"master list", "MS", false, false},
    {"FMS list, append mode", "FM", false, true},
    {"master list ending in an end mark", "MS", true, false},
};

void lay_out(const TempDir& dir, const Setting& s) {
  dir.write("files/A.ZIP", "x");
  dir.write("files/B.ZIP", "x");
  dir.write("files/NEW.ZIP", "x");
  dir.write("lists/L.DIR", crlf(kList) + (s.end_mark ? "\x1A" : ""));
  dir.write("VESKORN.CFG", crlf({std::string(s.kind) + "=" + dir.path() + "/lists/L",
                                 "DI=" + dir.path() + "/files/", s.append_mode ? "APPEND" : "OVERWRITE", "QUIET",
                                 "LOG=" + dir.path() + "/clean.log"}));
}

// Before call k of the run, in turn for every k, the board appends a line.
TEST(ListRace, ALineAppendedBeforeAnyCallIsNeverLost) {
  for (const Setting& s : kSettings) {
    SCOPED_TRACE(s.name);
    long calls = 0;
    {
      TempDir dir;
      lay_out(dir, s);
      FaultEnv env;
      env.without_leases();
      ASSERT_EQ(testing::run_in_process(env, {dir / "VESKORN.CFG"}), 0) << env.stderr_output();
      calls = env.file_calls();
    }
    ASSERT_GT(calls, 20);
    for (long k = 1; k <= calls; ++k) {
      TempDir dir;
      lay_out(dir, s);
      const std::string list = dir / "lists/L.DIR";
      // The board's appender opens the list in this very process: a lease
      // would be broken by it (the lease's own tests use another process),
      // so the list lies on a file system without leases, where the lines
      // appended at the last moment are copied into the new list.
      FaultEnv env;
      env.without_leases();
      long n = 0;
      std::string at_call;
      env.fail_when([&](const std::string& call, const std::string& path) {
        if (++n == k) {
          at_call = call + " " + path;
          append_upload(list, s.end_mark);
        }
        return 0;
      });
      const int status = testing::run_in_process(env, {dir / "VESKORN.CFG"});
      SCOPED_TRACE("appended before call " + std::to_string(k) + " (" + at_call + ")");
      EXPECT_TRUE(status == 0 || status == 70) << status << " " << env.stderr_output();
      const std::string now = dir.read("lists/L.DIR");
      EXPECT_TRUE(holds_line(now, kAppended)) << "the appended line is lost; status " << status;
      // Every line of the old list is still in the list or its bad list.
      const std::string bad = dir.exists("lists/L.BAD") ? dir.read("lists/L.BAD") : "";
      for (const std::string& line : kList) {
        EXPECT_TRUE(holds_line(now, line) || holds_line(bad, line)) << line;
      }
      if (s.end_mark) {
        EXPECT_EQ(now.back(), '\x1A') << "the end mark is gone";
      }
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// The line comes after the last comparison, right before the rename: the
// list put in place gets it, and the run says it stopped (70) with the
// replacement logged.
TEST(ListRace, ALineAppendedAfterTheLastLookIsCopiedIntoTheNewList) {
  for (const Setting& s : kSettings) {
    for (bool keep_time : {false, true}) {
      SCOPED_TRACE(std::string(s.name) + (keep_time ? ", its modification time set back" : ""));
      TempDir dir;
      lay_out(dir, s);
      const std::string list = dir / "lists/L.DIR";
      FaultEnv env;
      env.without_leases();  // as above: an appender in this process
      env.fail_when([&](const std::string& call, const std::string& path) {
        // The list's own rename: the bad list's, before the last look, does not count.
        if (call == "rename" && path.find("/L.NEW ") != std::string::npos) append_upload(list, s.end_mark, keep_time);
        return 0;
      });
      const int status = testing::run_in_process(env, {dir / "VESKORN.CFG"});
      EXPECT_EQ(status, 70) << env.stderr_output();
      EXPECT_EQ(env.stderr_output(), "veskorn: " + list + ": Stopping with error 70: " + list +
                                         ": changed during the run: not replaced; the next run cleans it\n");
      const std::string good_lines = s.kind == std::string("MS") ? crlf({"A.ZIP a", "B.ZIP b"})
                                                                 : crlf({"A.ZIP a", " a 1", "B.ZIP b"});
      const std::string tail = std::string(kAppended) + "\r\n" + (s.end_mark ? "\x1A" : "");
      EXPECT_EQ(dir.read("lists/L.DIR"), good_lines + tail);
      EXPECT_FALSE(dir.exists("lists/L.NEW"));
      EXPECT_NE(dir.read("clean.log").find(" VESK Replaced "), std::string::npos);
    }
  }
}

// The good and bad lists go beside the list that was opened, whatever its
// directory is called by the time they are opened: a directory of the path
// swapped for another right after the list's open (a board user may rename
// entries of a directory it can write) cannot send a list's lines, or RESTORE
// the other area's entries, into a list or bad list of the other area.
TEST(ListRace, TheOutputsStayBesideTheListWhenItsDirectoryIsSwapped) {
  for (const char* mode : {"APPEND", "OVERWRITE"}) {
    SCOPED_TRACE(mode);
    TempDir dir;
    dir.write("areas/pub/AREA1.DIR", crlf({"A.ZIP a", "GONE.ZIP public"}));
    dir.write("areas/priv/AREA1.DIR", crlf({"A.ZIP a", "SECRET.ZIP private"}));
    dir.write("areas/priv/AREA1.BAD", crlf({"B.ZIP private entry to restore"}));
    dir.write("files/A.ZIP", "x");
    dir.write("files/B.ZIP", "x");
    dir.write("VESKORN.CFG", crlf({"MS=" + dir.path() + "/areas/pub/AREA1", "DI=" + dir.path() + "/files/", mode,
                                   "QUIET", "RESTORE"}));
    const std::string pub = dir / "areas/pub", priv = dir / "areas/priv";
    const std::string private_list = dir.read("areas/priv/AREA1.DIR");
    const std::string private_bad = dir.read("areas/priv/AREA1.BAD");
    FaultEnv env;
    bool swapped = false;
    int locks = 0;
    env.fail_when([&](const std::string& call, const std::string&) {
      // The configuration's lock, then the list's, right after its open.
      if (call == "lock" && ++locks == 2) {
        swapped = true;
        EXPECT_EQ(::renameat2(AT_FDCWD, pub.c_str(), AT_FDCWD, priv.c_str(), RENAME_EXCHANGE), 0);
      }
      return 0;
    });
    EXPECT_EQ(testing::run_in_process(env, {dir / "VESKORN.CFG"}), 0) << env.stderr_output();
    ASSERT_TRUE(swapped);
    // The private area now stands at areas/pub: untouched.
    EXPECT_EQ(dir.read("areas/pub/AREA1.DIR"), private_list);
    EXPECT_EQ(dir.read("areas/pub/AREA1.BAD"), private_bad);
    EXPECT_FALSE(dir.exists("areas/pub/AREA1.NEW"));
    // The public list, cleaned where it now stands.
    EXPECT_EQ(dir.read("areas/priv/AREA1.DIR"), crlf({"A.ZIP a"}));
    EXPECT_EQ(dir.read("areas/priv/AREA1.BAD"), crlf({"GONE.ZIP public"}));
  }
}

// A search directory is the one the run opened, whatever the way to it leads
// to later: a link on that way swapped mid-run for a link to a private
// directory changes nothing the run sees, so which names stay in a list
// tells nobody what the private directory holds.
TEST(ListRace, ASearchDirectoryStaysTheOneOpenedWhenALinkOnTheWayIsSwapped) {
  TempDir dir;
  dir.write("files/HERE.ZIP", "x");
  dir.write("private/SECRET.ZIP", "x");
  ASSERT_EQ(::chmod((dir / "private").c_str(), 0700), 0);
  ASSERT_EQ(::symlink("files", (dir / "up").c_str()), 0);
  dir.write("lists/AREA1.DIR", crlf({"HERE.ZIP here", "SECRET.ZIP probe one"}));
  dir.write("lists/AREA2.DIR", crlf({"HERE.ZIP here", "SECRET.ZIP probe two"}));
  dir.write("VESKORN.CFG", crlf({"MS=" + dir.path() + "/lists/AREA1", "MS=" + dir.path() + "/lists/AREA2",
                                 "DI=" + dir.path() + "/up/", "OVERWRITE", "QUIET"}));
  FaultEnv env;
  int locks = 0;
  bool swapped = false;
  env.fail_when([&](const std::string& call, const std::string&) {
    // The configuration's lock, the first list's, then the second's: the
    // search directory has been looked into by now.
    if (call == "lock" && ++locks == 3) {
      const std::string link = dir / "up", next = dir / "up.next";
      EXPECT_EQ(::symlink("private", next.c_str()), 0);
      EXPECT_EQ(::rename(next.c_str(), link.c_str()), 0);
      swapped = true;
      // Past the time a directory checked a moment ago is taken as it was.
      const timespec pause{0, 20'000'000};
      ::nanosleep(&pause, nullptr);
    }
    return 0;
  });
  EXPECT_EQ(testing::run_in_process(env, {dir / "VESKORN.CFG"}), 0) << env.stderr_output();
  ASSERT_TRUE(swapped);
  for (const char* base : {"lists/AREA1", "lists/AREA2"}) {
    SCOPED_TRACE(base);
    EXPECT_EQ(dir.read(std::string(base) + ".DIR"), crlf({"HERE.ZIP here"}));
    EXPECT_NE(dir.read(std::string(base) + ".BAD").find("SECRET.ZIP probe"), std::string::npos);
  }
}

}  // namespace
}  // namespace veskorn
