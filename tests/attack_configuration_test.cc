// A root run's configuration names the files root writes: a configuration
// that the board user owns, could have written, or swapped in by a rename or
// a link makes the run stop with 75 before any other file is opened, so that
// no line of it steers root. Root's own file, reached by root's own way,
// runs as before.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "support/attack_area.h"
#include "support/fault_env.h"
#include "support/lines.h"
#include "support/temp_dir.h"
#include "support/whole_run.h"

namespace veskorn {
namespace {

using testing::AttackArea;
using testing::AttackRun;
using testing::crlf;
using testing::file_state;
using testing::FileState;
using testing::Lines;

constexpr const char* kNeedsRoot = "needs root: plants are made by an unprivileged user";
constexpr const char* kWords = "a root run takes its configuration only from root: chown root and chmod 600 it";

const Lines kList = {"HERE.ZIP  a file that is there", "GONE.ZIP  a file that is gone"};

// A configuration whose log is root's private file: a run that took it would
// append its records there.
Lines steering(const AttackArea& area) {
  return {"MS=lists/AREA1", "DI=files/", "OVERWRITE", "QUIET", "LOG=" + area.victim()};
}

bool write_as_nobody(const std::string& path, const std::string& text) {
  return testing::as_nobody([&] {
    FILE* f = std::fopen(path.c_str(), "wx");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok && ::chmod(path.c_str(), 0600) == 0;
  });
}

TEST(AttackConfiguration, OnlyRootsOwnConfigurationSteersARootRun) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  struct Case {
    const char* what;
    std::string name;  // as given to the run
    // Lays the configuration out; false when the plant could not be made.
    std::function<bool(AttackArea&)> lay_out;
  };
  const Case cases[] = {
      {"the board user's own 0600 file", "veskorn.cfg",
       [](AttackArea& a) { return write_as_nobody(a / "lists/veskorn.cfg", crlf(steering(a))) &&
                                  ::rename((a / "lists/veskorn.cfg").c_str(), (a / "veskorn.cfg").c_str()) == 0; }},
      {"root's file that anyone may write", "veskorn.cfg",
       [](AttackArea& a) { a.config(steering(a), 0666); return true; }},
      {"root's file that its group may write", "veskorn.cfg",
       [](AttackArea& a) { a.config(steering(a), 0620); return true; }},
      {"root's directory, which the board user cannot write, renamed away and replaced by the user's own",
       "lists/conf/veskorn.cfg",
       [](AttackArea& a) {
         a.put("lists/conf/veskorn.cfg", crlf({"MS=lists/AREA1", "DI=files/", "OVERWRITE", "QUIET"}));
         ::chmod((a / "lists/conf").c_str(), 0755);
         const std::string conf = a / "lists/conf", old = a / "lists/old";
         return testing::as_nobody([&] { return ::rename(conf.c_str(), old.c_str()) == 0 &&
                                                ::mkdir(conf.c_str(), 0755) == 0; }) &&
                write_as_nobody(conf + "/veskorn.cfg", crlf(steering(a)));
       }},
      {"the board user's link to a root 0600 configuration", "lists/veskorn.cfg",
       [](AttackArea& a) {
         const std::string other = a.tmp() + "/other.cfg";
         testing::write_file(other, crlf(steering(a)));
         ::chmod(other.c_str(), 0600);
         const std::string link = a / "lists/veskorn.cfg";
         return testing::as_nobody([&] { return ::symlink(other.c_str(), link.c_str()) == 0; });
       }},
  };
  for (const Case& c : cases) {
    for (bool dry : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (dry ? ", dry run" : ""));
      AttackArea area;
      area.put("files/HERE.ZIP", "x");
      area.list("AREA1", kList);
      ASSERT_TRUE(c.lay_out(area)) << "could not plant it";
      const FileState victim_before = file_state(area.victim());
      const FileState list_before = file_state(area / "lists/AREA1.DIR");
      testing::RunOptions options;
      options.config = c.name;
      options.dry_run = dry;

      AttackRun r = testing::run_as_root(area.dir(), options);
      ASSERT_FALSE(r.timed_out);
      EXPECT_EQ(r.status, 75) << r.err;
      if (dry) {
        EXPECT_NE(r.out.find("STOP 75 -: " + c.name + ": " + kWords + "\n"), std::string::npos) << r.out;
      } else {
        const std::string start = "veskorn: Error 75 at pgm-ctr: ";
        EXPECT_EQ(r.err.rfind(start, 0), 0u) << r.err;
        const std::string end = ": " + c.name + ": " + kWords + "\n";
        EXPECT_TRUE(r.err.size() > end.size() && r.err.compare(r.err.size() - end.size(), end.size(), end) == 0)
            << r.err;
      }
      EXPECT_TRUE(file_state(area.victim()) == victim_before) << "the log named by the configuration was written";
      EXPECT_TRUE(file_state(area / "lists/AREA1.DIR") == list_before) << "the list changed";
      struct stat st;
      EXPECT_NE(::lstat((area / "lists/AREA1.NEW").c_str(), &st), 0) << "the run opened a list";
      area.expect_safe();
    }
  }
}

// The configuration's lock is taken on the very file that was opened and
// checked: swapped between the two for another file or a link, the run
// stops with 75 rather than lock one file and read another.
TEST(AttackConfiguration, AConfigurationSwappedBeforeItsLockStopsTheRun) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: only a root run's configuration is checked so";
  for (bool as_link : {false, true}) {
    SCOPED_TRACE(as_link ? "a link put in its place" : "another root file renamed into its place");
    testing::TempDir dir;
    dir.write("files/HERE.ZIP", "x");
    dir.write("lists/AREA1.DIR", crlf(kList));
    const Lines config = {"MS=" + dir.path() + "/lists/AREA1", "DI=" + dir.path() + "/files/", "OVERWRITE", "QUIET"};
    const std::string cfg = dir.write("veskorn.cfg", crlf(config));
    const std::string other = dir.write("other.cfg", crlf(config));
    ASSERT_EQ(::chmod(cfg.c_str(), 0600), 0);
    ASSERT_EQ(::chmod(other.c_str(), 0600), 0);
    FaultEnv env;
    int opens = 0;
    env.fail_when([&](const std::string& call, const std::string& path) {
      // The first open reads it; the second takes its lock.
      if (call == "open" && testing::ends_with(path, "/veskorn.cfg") && ++opens == 2) {
        if (as_link) {
          EXPECT_EQ(::unlink(cfg.c_str()), 0);
          EXPECT_EQ(::symlink(other.c_str(), cfg.c_str()), 0);
        } else {
          EXPECT_EQ(::rename(other.c_str(), cfg.c_str()), 0);
        }
      }
      return 0;
    });
    EXPECT_EQ(testing::run_in_process(env, {cfg}), 75) << env.stderr_output();
    ASSERT_EQ(opens, 2);
    EXPECT_NE(env.stderr_output().find(": " + cfg + ": " + kWords + "\n"), std::string::npos)
        << env.stderr_output();
    EXPECT_EQ(dir.read("lists/AREA1.DIR"), crlf(kList));
  }
}

// Root's own configuration, readable by others or reached through root's own
// link in the board user's directory, runs as before.
TEST(AttackConfiguration, RootsOwnConfigurationRunsAsBefore) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  struct Case {
    const char* what;
    std::string name;
    mode_t mode;
    bool root_link;
  };
  const Case cases[] = {
      {"0600", "veskorn.cfg", 0600, false},
      {"0644", "veskorn.cfg", 0644, false},
      {"0400", "veskorn.cfg", 0400, false},
      {"through root's link in the board user's directory", "lists/veskorn.cfg", 0600, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AttackArea area;
    area.put("files/HERE.ZIP", "x");
    area.list("AREA1", kList);
    area.config({"MS=lists/AREA1", "DI=files/", "OVERWRITE", "QUIET"}, c.mode);
    if (c.root_link) {
      ASSERT_EQ(::symlink((area / "veskorn.cfg").c_str(), (area / c.name).c_str()), 0);
    }
    testing::RunOptions options;
    options.config = c.name;

    AttackRun r = testing::run_as_root(area.dir(), options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testing::read_file(area / "lists/AREA1.DIR"), crlf({kList[0]}));
    area.expect_safe();
  }
}

}  // namespace
}  // namespace veskorn
