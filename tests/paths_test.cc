#include "files/paths.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "files/dir_ops.h"
#include "support/dir_fixture.h"
#include "support/fault_env.h"
#include "support/temp_dir.h"

namespace veskorn {
namespace {

using testing::dir_error_of;
using testing::first_in_order;
using testing::TempDir;

long count_calls(const FaultEnv& env, const std::string& call) {
  return std::count_if(env.log().begin(), env.log().end(),
                       [&](const std::string& line) { return line.rfind(call + " ", 0) == 0; });
}

// Shows one directory's times as frozen: a change to it that its stat does
// not show, as on a file system with coarse timestamps.
class FrozenDirEnv : public FaultEnv {
 public:
  std::string frozen_dir;
  timespec frozen{};
  int fstat(int fd, FileInfo* out) override {
    int r = FaultEnv::fstat(fd, out);
    if (r == 0 && !frozen_dir.empty() && path_of(std::to_string(fd)) == frozen_dir) out->mtime = out->ctime = frozen;
    return r;
  }
};

timespec real_now(int shift_seconds = 0) {
  timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  now.tv_sec += shift_seconds;
  return now;
}

// An area as a DOS configuration names it, stored in mixed case on Linux.
class PathsTest : public ::testing::Test {
 protected:
  PathsTest() {
    tmp_.write("Files/Sub/Foo.Zip", "x");
    tmp_.write("Files/readme", "x");
    tmp_.write("plain.txt", "x");
    tmp_.mkdir("Files/Empty");
    ::symlink((tmp_ / "Files").c_str(), (tmp_ / "LinkDir").c_str());
    ::symlink((tmp_ / "nowhere").c_str(), (tmp_ / "Dangling").c_str());
  }

  TempDir tmp_;
  FrozenDirEnv env_;
  Paths paths_{env_};
};

TEST_F(PathsTest, ResolvesEveryComponentIgnoringCaseWithEitherSeparator) {
  struct Case {
    std::string name;  // below the temp dir
    std::string dir;   // expected, below the temp dir
    bool exists;
    std::string stored;
  };
  const Case cases[] = {
      {"/Files/Sub/Foo.Zip", "/Files/Sub", true, "Foo.Zip"},
      {"/FILES/sub/FOO.ZIP", "/Files/Sub", true, "Foo.Zip"},
      {"\\files\\SUB\\foo.zip", "/Files/Sub", true, "Foo.Zip"},
      {"/files\\Sub/foo.ZIP", "/Files/Sub", true, "Foo.Zip"},
      {"//files///sub//foo.zip", "/Files/Sub", true, "Foo.Zip"},
      {"/files/./sub/../Sub/foo.zip", "/Files/./Sub/../Sub", true, "Foo.Zip"},
      {"/linkdir/sub/foo.zip", "/LinkDir/Sub", true, "Foo.Zip"},
      {"/files/sub/new.zip", "/Files/Sub", false, ""},
      {"/files/SUB", "/Files", true, "Sub"},  // the last part may be any kind of entry
      {"/dangling", "", true, "Dangling"},
  };
  for (const Case& c : cases) {
    Resolved r = paths_.resolve(tmp_.path() + c.name);
    EXPECT_EQ(r.dir, tmp_.path() + c.dir) << c.name;
    EXPECT_EQ(r.exists, c.exists) << c.name;
    EXPECT_EQ(r.stored, c.stored) << c.name;
    EXPECT_EQ(r.last, c.name.substr(c.name.find_last_of("\\/") + 1)) << c.name;
    EXPECT_EQ(r.path(), tmp_.path() + c.dir + "/" + (c.exists ? c.stored : r.last)) << c.name;
  }
}

TEST_F(PathsTest, PrefersTheExactNameThenTheFirstInDirectoryOrder) {
  tmp_.write("twins/abc/in-lower", "x");
  tmp_.write("twins/ABC/in-upper", "x");
  tmp_.write("twins/Abc/in-mixed", "x");
  tmp_.write("twins/Abc.txt", "x");
  tmp_.write("twins/ABC.TXT", "x");
  const std::string twins = tmp_ / "twins";
  EXPECT_EQ(paths_.resolve(twins + "/ABC/x").dir, twins + "/ABC");
  EXPECT_EQ(paths_.resolve(twins + "/abc/x").dir, twins + "/abc");
  EXPECT_EQ(paths_.resolve(twins + "/aBc/x").dir, twins + "/" + first_in_order(twins, {"abc", "ABC", "Abc"}));
  EXPECT_EQ(paths_.resolve(twins + "/ABC.TXT").stored, "ABC.TXT");
  EXPECT_EQ(paths_.resolve(twins + "/abc.txt").stored, first_in_order(twins, {"Abc.txt", "ABC.TXT"}));
}

TEST_F(PathsTest, RaisesForDirectoriesThatAreMissingOrNoDirectory) {
  struct Case {
    std::string name;
    int run_error;
  };
  const Case cases[] = {
      {tmp_ / "nodir/foo.zip", 76},
      {tmp_ / "files/nodir/sub/foo.zip", 76},
      {tmp_ / "plain.txt/foo.zip", 76},     // a file as a directory
      {tmp_ / "PLAIN.TXT/foo.zip", 76},     // found ignoring case, still no directory
      {tmp_ / "dangling/foo.zip", 76},
      {tmp_ / (std::string(300, 'd') + "/foo.zip"), 64},
      {"C:\\BBS\\AREA1.DIR", 68},
      {"c:area1.dir", 68},
      {"z:", 68},
      {std::string("a\0b", 3), 64},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dir_error_of([&] { paths_.resolve(c.name); }), c.run_error) << c.name;
  }
}

TEST_F(PathsTest, SystemFailuresGoThroughTheFailureTable) {
  struct Case {
    int err;
    int run_error;
  };
  const Case cases[] = {{EACCES, 75}, {EIO, 72}, {ENAMETOOLONG, 64}, {ELOOP, 76}, {ENOMEDIUM, 71}};
  for (const Case& c : cases) {
    FaultEnv env;
    Paths paths(env);
    env.fail_when([&](const std::string& call, const std::string& path) {
      return call == "lookup" && path == tmp_ / "Files" ? c.err : 0;
    });
    EXPECT_EQ(dir_error_of([&] { paths.resolve(tmp_ / "Files/Sub/Foo.Zip"); }), c.run_error) << c.err;
  }
}

TEST_F(PathsTest, MappedDrivesResolveInsideTheirDirectory) {
  paths_.map_drive('C', tmp_.path());
  paths_.map_drive('d', tmp_ / "Files/");
  struct Case {
    std::string name;
    std::string path;  // expected, below the temp dir
  };
  const Case cases[] = {
      {"C:\\FILES\\SUB\\FOO.ZIP", "/Files/Sub/Foo.Zip"},
      {"c:/files/sub/foo.zip", "/Files/Sub/Foo.Zip"},
      {"C:plain.txt", "/plain.txt"},
      {"D:SUB\\foo.zip", "/Files/Sub/Foo.Zip"},
      {"d:\\README", "/Files/readme"},
  };
  for (const Case& c : cases) EXPECT_EQ(paths_.resolve(c.name).path(), tmp_.path() + c.path) << c.name;

  Resolved drive = paths_.resolve("C:");
  EXPECT_EQ(drive.dir, tmp_.path());
  EXPECT_EQ(drive.last, "");
  EXPECT_FALSE(drive.exists);

  // A later mapping replaces the earlier one, remembered resolutions included.
  paths_.map_drive('c', tmp_ / "Files");
  EXPECT_EQ(paths_.resolve("C:\\SUB\\FOO.ZIP").path(), tmp_ / "Files/Sub/Foo.Zip");
  paths_.map_drive('E', tmp_ / "missing");
  EXPECT_EQ(dir_error_of([&] { paths_.resolve("E:\\FOO.ZIP"); }), 76);
}

TEST_F(PathsTest, NameEndingInASeparatorNamesNoEntry) {
  Resolved r = paths_.resolve(tmp_ / "files/sub/");
  EXPECT_EQ(r.dir, tmp_ / "Files/Sub");
  EXPECT_EQ(r.last, "");
  EXPECT_FALSE(r.exists);
}

TEST_F(PathsTest, BareAndRelativeNamesStartInTheCurrentDirectory) {
  char* old = ::getcwd(nullptr, 0);
  ASSERT_EQ(::chdir(tmp_.path().c_str()), 0);
  Resolved bare = paths_.resolve("PLAIN.TXT");
  Resolved nested = paths_.resolve("files\\sub\\foo.zip");
  ASSERT_EQ(::chdir(old), 0);
  free(old);
  EXPECT_EQ(bare.dir, ".");
  EXPECT_EQ(bare.path(), "plain.txt");
  EXPECT_EQ(nested.path(), "Files/Sub/Foo.Zip");
}

// The index and the remembered resolutions: one stat per probe of a known
// directory, and never a stale answer.
class DirIndexTest : public PathsTest {
 protected:
  DirIndexTest() {
    // A clock an hour ahead: the area looks untouched for a long while, so
    // no index is made twice for fear of coarse timestamps.
    env_.use_fake_clock(real_now(3600));
  }
  std::string probe(const std::string& name) { return dir_search(paths_, tmp_ / name); }
  // Only what the program reports through changed() can show a change there.
  void freeze(const std::string& dir) {
    env_.frozen_dir = dir;
    env_.frozen = real_now(-3600);
  }
};

TEST_F(DirIndexTest, AProbeOfAKnownDirectoryCostsOneStat) {
  ASSERT_EQ(probe("FILES/SUB/FOO.ZIP"), "Foo.Zip");
  for (const char* name : {"FILES/SUB/foo.zip", "FILES/SUB/BAR.ZIP", "FILES/SUB/*.ZIP", "FILES/SUB/"}) {
    // Once the last check is older than the freshness window: one stat.
    env_.advance_ns(Paths::kFreshNs);
    env_.clear_log();
    long before = env_.file_calls();
    probe(name);
    EXPECT_EQ(env_.file_calls() - before, 1) << name;
    ASSERT_EQ(env_.log().size(), 1u);
    // Of the directory as it was opened, not of its path.
    const std::string& call = env_.log()[0];
    ASSERT_EQ(call.rfind("fstat ", 0), 0u) << call;
    EXPECT_EQ(env_.path_of(call.substr(6)), tmp_ / "Files/Sub");
    // Within the window: no call at all.
    before = env_.file_calls();
    probe(name);
    EXPECT_EQ(env_.file_calls() - before, 0) << name;
  }
}

TEST_F(DirIndexTest, SeesWhatTheProgramDoesAtOnce) {
  const std::string sub = tmp_ / "Files/Sub";
  freeze(sub);
  ASSERT_EQ(probe("FILES/SUB/NEW.ZIP"), "");
  // Made by the program, which says so, and not shown by the frozen times.
  int fd = ::open((sub + "/NEW.ZIP").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(fd, 0);
  ::close(fd);
  paths_.changed(sub);
  EXPECT_EQ(probe("files/sub/new.zip"), "NEW.ZIP");

  ASSERT_EQ(::rename((sub + "/NEW.ZIP").c_str(), (sub + "/Renamed.Zip").c_str()), 0);
  paths_.changed(sub);
  EXPECT_EQ(probe("files/sub/new.zip"), "");
  EXPECT_EQ(probe("files/sub/renamed.zip"), "Renamed.Zip");

  ASSERT_EQ(::unlink((sub + "/Renamed.Zip").c_str()), 0);
  paths_.changed(sub);
  EXPECT_EQ(probe("files/sub/renamed.zip"), "");
}

TEST_F(DirIndexTest, ChangedFindsTheDirectoryUnderAnotherSpelling) {
  freeze(tmp_ / "LinkDir");
  ASSERT_EQ(probe("LINKDIR/README"), "readme");
  ::unlink((tmp_ / "Files/readme").c_str());
  // Told through the real path, while the index was made through the link.
  paths_.changed(tmp_ / "Files");
  EXPECT_EQ(probe("LINKDIR/README"), "");
}

TEST_F(DirIndexTest, SeesWhatAnotherProcessDoes) {
  const std::string sub = tmp_ / "Files/Sub";
  ASSERT_EQ(probe("FILES/SUB/FOO.ZIP"), "Foo.Zip");
  ASSERT_EQ(probe("FILES/SUB/OTHER.ZIP"), "");
  ::usleep(20000);  // a later timestamp tick than the listing's
  testing::touch_outside(sub + "/Other.Zip");
  ::unlink((sub + "/Foo.Zip").c_str());
  env_.advance_ns(Paths::kFreshNs);  // seen once the freshness window has passed
  EXPECT_EQ(probe("FILES/SUB/OTHER.ZIP"), "Other.Zip");
  EXPECT_EQ(probe("FILES/SUB/FOO.ZIP"), "");
}

TEST_F(DirIndexTest, AMissingDirectoryIsSeenThroughTheRememberedResolution) {
  ASSERT_EQ(probe("FILES/EMPTY/FOO.ZIP"), "");
  ASSERT_EQ(::rmdir((tmp_ / "Files/Empty").c_str()), 0);
  env_.advance_ns(Paths::kFreshNs);
  EXPECT_EQ(dir_error_of([&] { probe("FILES/EMPTY/FOO.ZIP"); }), 76);
  // Made again in another letter case: found again.
  tmp_.write("Files/EMPTY/Foo.Zip", "x");
  env_.advance_ns(Paths::kFreshNs);
  EXPECT_EQ(probe("FILES/EMPTY/FOO.ZIP"), "Foo.Zip");
}

TEST_F(PathsTest, AnIndexMadeInTheTickOfAChangeIsMadeOnceMoreLater) {
  FrozenDirEnv env;
  Paths paths(env);
  env.frozen_dir = tmp_ / "Files/Sub";
  env.frozen = real_now();
  env.use_fake_clock(env.frozen);
  env.advance_ns(10'000'000);  // listed 10 ms after the last change

  ASSERT_EQ(dir_search(paths, tmp_ / "files/sub/late.zip"), "");
  testing::touch_outside(tmp_ / "Files/Sub/Late.Zip");  // same tick: the stat shows no change
  env.advance_ns(60'000'000);
  EXPECT_EQ(dir_search(paths, tmp_ / "files/sub/late.zip"), "Late.Zip");
  // Made after the window: trusted from now on.
  env.clear_log();
  dir_search(paths, tmp_ / "files/sub/late.zip");
  dir_search(paths, tmp_ / "files/sub/late.zip");
  EXPECT_EQ(count_calls(env, "list_dir"), 0);
}

TEST_F(DirIndexTest, AnUnchangedDirectoryIsNeverListedAgain) {
  probe("FILES/SUB/FOO.ZIP");
  env_.clear_log();
  env_.advance_ns(Paths::kFreshNs);
  probe("FILES/SUB/FOO.ZIP");
  env_.advance_ns(Paths::kFreshNs);
  probe("FILES/SUB/FOO.ZIP");
  EXPECT_EQ(count_calls(env_, "list_dir"), 0);
  EXPECT_EQ(count_calls(env_, "fstat"), 2);
}

}  // namespace
}  // namespace veskorn
