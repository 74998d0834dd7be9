// A real full disk: the program runs with a limit on the size of the files it
// may write (RLIMIT_FSIZE) and SIGXFSZ ignored, so that its writes really
// fail with EFBIG once a file reaches the limit. The run stops with run error
// 61 through the ending its recovery state gives, says so on standard error,
// and leaves every list as it was.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/spawn.h"
#include "support/area.h"
#include "support/temp_dir.h"

namespace veskorn {
namespace {

// Runs the program in `dir` on "veskorn.cfg" with no controlling terminal and
// files limited to `limit` bytes.
testing::RunResult run_with_file_limit(const std::string& dir, rlim_t limit) {
  testing::TempDir out;
  std::string err_path = out / "stderr";
  testing::Spawn spawn{dir};
  spawn.err_path = err_path;
  // The program itself sees to it that the limit's signal does not kill it.
  spawn.in_child = [limit] {
    rlimit rl{limit, limit};
    return ::setrlimit(RLIMIT_FSIZE, &rl) == 0;
  };
  testing::RunResult r;
  r.status = testing::wait_status(testing::start_veskorn(spawn));
  r.err = testing::read_file(err_path);
  return r;
}

std::string many_entries(const std::string& tag, int n) {
  std::string text;
  for (int i = 0; i < n; ++i) {
    text += "FILE" + std::to_string(i) + ".ZIP  " + tag + " description number " + std::to_string(i) + "\r\n";
  }
  return text;
}

// The area with FILE0.ZIP ... present in files/.
testing::AreaFiles with_files(testing::AreaFiles area, int n) {
  for (int i = 0; i < n; ++i) area["files/FILE" + std::to_string(i) + ".ZIP"] = "x";
  return area;
}

TEST(FullDisk, WritesThatFailWithEfbigStopTheRunWithError61) {
  struct Case {
    const char* what;
    testing::AreaFiles area;
    rlim_t limit;
    std::string stderr_start;  // the line on standard error begins so
  };
  const std::string big_master = many_entries("master", 400);  // about 16 KiB
  const std::string big_fms = many_entries("fms", 400);
  const std::string small = "FILE1.ZIP  kept\r\nGONE.ZIP  missing\r\n";
  const std::string long_log = std::string(9000, 'x') + "\r\n";
  // Found entries twice as long as missing ones: when the bad list meets the
  // limit, the good list holds more than the limit in its block not yet written.
  std::string mixed;
  for (int i = 0; i < 400; ++i) {
    mixed += "FILE" + std::to_string(i) + ".ZIP  a file that is there, with a longer description " + std::to_string(i) +
             "\r\n";
    mixed += "GONE" + std::to_string(i) + ".ZIP  missing " + std::to_string(i) + "\r\n";
  }
  const Case cases[] = {
      {"the good list of a master list fills the disk",
       with_files({{"veskorn.cfg", "MS=AREA1\r\nFM=UPLOADS\r\nDI=files/\r\nQUIET\r\nAPPEND\r\nLOG=run.log\r\n"},
                   {"AREA1.DIR", big_master},
                   {"UPLOADS.DIR", small}},
                  400),
       8192,
       "veskorn: AREA1.DIR: Stopping with error 61: AREA1.NEW: disk full or file too large\n"},
      {"the good list of an FMS list fills the disk",
       with_files({{"veskorn.cfg", "MS=AREA1\r\nFM=UPLOADS\r\nDI=files/\r\nQUIET\r\nAPPEND\r\nLOG=run.log\r\n"},
                   {"AREA1.DIR", small},
                   {"UPLOADS.DIR", big_fms}},
                  400),
       8192,
       "veskorn: UPLOADS.DIR: Stopping with error 61: UPLOADS.NEW: disk full or file too large\n"},
      {"the bad list of a master list fills the disk",
       {{"veskorn.cfg", "MS=AREA1\r\nDI=files/\r\nQUIET\r\nOVERWRITE\r\n"}, {"files/", ""}, {"AREA1.DIR", big_master}},
       4096,
       "veskorn: AREA1.DIR: Stopping with error 61: AREA1.BAD: disk full or file too large\n"},
      {"the bad list of a master list fills the disk while the good list holds a block",
       with_files({{"veskorn.cfg", "MS=AREA1\r\nDI=files/\r\nQUIET\r\nOVERWRITE\r\n"}, {"AREA1.DIR", mixed}}, 400),
       8192,
       "veskorn: AREA1.DIR: Stopping with error 61: AREA1.BAD: disk full or file too large\n"},
      {"the bad list of an FMS list fills the disk while the good list holds a block",
       with_files({{"veskorn.cfg", "FM=UPLOADS\r\nDI=files/\r\nQUIET\r\nAPPEND\r\n"},
                   {"UPLOADS.DIR", mixed}},
                  400),
       8192,
       "veskorn: UPLOADS.DIR: Stopping with error 61: UPLOADS.BAD: disk full or file too large\n"},
      {"the log is past the limit already: the header cannot be written",
       {{"veskorn.cfg", "MS=AREA1\r\nDI=files/\r\nQUIET\r\nAPPEND\r\nLOG=run.log\r\n"},
        {"files/FILE1.ZIP", "x"},
        {"AREA1.DIR", small},
        {"run.log", long_log}},
       8192,
       "veskorn: Error 61 at pgm-ctr: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir tmp;
    const std::string dir = tmp / "area";
    testing::lay_out_area(dir, c.area);
    testing::AreaFiles before = testing::snapshot(dir);

    testing::RunResult r = run_with_file_limit(dir, c.limit);
    EXPECT_EQ(r.status, 61);
    EXPECT_EQ(r.err.rfind(c.stderr_start, 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;

    testing::AreaFiles after = testing::snapshot(dir);
    for (const auto& [name, content] : before) {
      bool is_list = name.size() > 4 && name.compare(name.size() - 4, 4, ".DIR") == 0;
      if (is_list || name == "veskorn.cfg" || name.rfind("files/", 0) == 0) {
        EXPECT_EQ(after[name], content) << name << " changed";
      }
    }
    // No file outgrew the limit.
    for (const auto& [name, content] : after) EXPECT_LE(content.size(), std::max<size_t>(c.limit, before[name].size())) << name;
  }
}

}  // namespace
}  // namespace veskorn
