#include "files/dir_ops.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/dir_fixture.h"
#include "support/fault_env.h"
#include "support/temp_dir.h"

namespace veskorn {
namespace {

using testing::dir_error_of;
using testing::first_in_order;
using testing::TempDir;

// A file area holding every kind of entry a search must pass over.
class AreaTest : public ::testing::Test {
 protected:
  AreaTest() {
    for (const char* name : {"FOO.ZIP", "bar.txt", "A.ZIP", ".hidden", ".HIDDEN.ZIP", "RO.TXT"}) {
      tmp_.write(std::string("Area/") + name, name);
    }
    ::chmod(area("RO.TXT").c_str(), 0444);
    tmp_.mkdir("Area/Sub");
    tmp_.mkdir("Area/PKG.ZIP");  // a directory named like an entry
    tmp_.mkdir("Empty");
    ::symlink("/dev/null", area("NULL.DEV").c_str());
    has_device_ = ::mknod(area("CHAR.DEV").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    ::mkfifo(area("PIPE.FIF").c_str(), 0644);
    ::symlink("bar.txt", area("LINK.ZIP").c_str());
    ::symlink("nowhere.zip", area("GONE.ZIP").c_str());
    make_socket(area("SOCK.ZIP"));
    // No mount tables apply here.
    env_.set_table("/etc/fstab", "");
    env_.set_table("/proc/self/mountinfo", "");
  }
  ~AreaTest() override {
    if (socket_ >= 0) ::close(socket_);
  }

  void make_socket(const std::string& path) {
    socket_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() < sizeof addr.sun_path) {
      std::strcpy(addr.sun_path, path.c_str());
      ::bind(socket_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
  }
  std::string area(const std::string& name = "") const { return tmp_ / ("Area/" + name); }
  std::string search(const std::string& name) { return dir_search(paths_, tmp_ / name); }

  TempDir tmp_;
  FaultEnv env_;
  Paths paths_{env_};
  bool has_device_ = false;
  int socket_ = -1;
};

TEST_F(AreaTest, SearchYieldsTheNameAsStoredOfTheFirstNormalFile) {
  struct Case {
    std::string pattern;  // below the temp dir
    std::string found;
  };
  const std::vector<std::string> every_normal = {"FOO.ZIP", "bar.txt", "A.ZIP", "RO.TXT", "LINK.ZIP"};
  const Case cases[] = {
      {"Area/FOO.ZIP", "FOO.ZIP"},
      {"AREA/foo.zip", "FOO.ZIP"},
      {"area\\Foo.Zip", "FOO.ZIP"},
      {"Area/nosuch.zip", ""},
      {"Area/.hidden", ""},
      {"Area/.hidden.zip", ""},
      {"Area/sub", ""},
      {"Area/pkg.zip", ""},
      {"Area/null.dev", ""},
      {"Area/char.dev", ""},
      {"Area/pipe.fif", ""},
      {"Area/sock.zip", ""},
      {"Area/gone.zip", ""},
      {"Area/link.zip", "LINK.ZIP"},
      {"Area/ro.txt", "RO.TXT"},  // read-only files are normal files
      {"Area/B??.TXT", "bar.txt"},
      {"Area/?.ZIP", "A.ZIP"},
      {"Area/*.FIF", ""},
      {"Area/P*.*", ""},
      {"Area/*.DEV", ""},
      {"Area/*.ZIP", first_in_order(area(), {"FOO.ZIP", "A.ZIP", "LINK.ZIP"})},
      {"Area/", first_in_order(area(), every_normal)},
      {"Area\\", first_in_order(area(), every_normal)},
      {"Area/*", first_in_order(area(), every_normal)},
      {"Area", ""},  // a directory is never a normal file
      {"Area/Sub/", ""},
      {"Empty/", ""},
      {"Area/" + std::string(300, 'x'), ""},
      {"Area/" + std::string(298, 'x') + "*.*", ""},
      {"Area/" + std::string("FOO\0.ZIP", 8), ""},
  };
  for (const Case& c : cases) {
    std::string found;
    EXPECT_EQ(dir_error_of([&] { found = search(c.pattern); }), 0) << c.pattern;
    EXPECT_EQ(found, c.found) << c.pattern;
  }
  EXPECT_EQ(dir_search(paths_, ""), "");
}

TEST_F(AreaTest, SearchRaisesForMissingDirectoriesAndDrives) {
  struct Case {
    std::string pattern;
    int run_error;
  };
  const Case cases[] = {
      {tmp_ / "nodir/foo.zip", 76},
      {tmp_ / "Area/nodir/", 76},
      {tmp_ / "Area/bar.txt/foo.zip", 76},
      {tmp_ / "Area/gone.zip/", 76},
      {"C:\\FILES\\FOO.ZIP", 68},
      {"q:", 68},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dir_error_of([&] { dir_search(paths_, c.pattern); }), c.run_error) << c.pattern;
  }
}

TEST_F(AreaTest, SearchOnAMappedDrive) {
  paths_.map_drive('D', area());
  EXPECT_EQ(dir_search(paths_, "D:FOO.ZIP"), "FOO.ZIP");
  EXPECT_EQ(dir_search(paths_, "d:\\foo.zip"), "FOO.ZIP");
  EXPECT_EQ(dir_search(paths_, "D:"), first_in_order(area(), {"FOO.ZIP", "bar.txt", "A.ZIP", "RO.TXT", "LINK.ZIP"}));
  EXPECT_EQ(dir_search(paths_, "D:\\SUB\\"), "");
}

TEST_F(AreaTest, DeleteRefusesWithoutTouchingAnything) {
  struct Case {
    std::string pattern;
    int run_error;
  };
  const Case cases[] = {
      {"", 5},
      {area("nosuch.zip"), 53},
      {area("sub"), 53},
      {area("PKG.ZIP"), 53},
      {area(".hidden"), 53},
      {area("*.FIF"), 53},
      {area("pipe.fif"), 53},
      {area("null.dev"), 53},
      {area("gone.zip"), 53},
      {area(std::string(300, 'x')), 53},
      {area("ro.txt"), 75},  // read-only by its mode bits, for root too
      {tmp_ / "Empty/", 53},
      {tmp_ / "nodir/x.zip", 76},
      {"C:\\BBS\\AREA1.DIR", 68},
  };
  const std::vector<std::string> before = tmp_.list("Area");
  for (const Case& c : cases) {
    EXPECT_EQ(dir_error_of([&] { delete_files(paths_, c.pattern); }), c.run_error) << c.pattern;
  }
  EXPECT_EQ(tmp_.list("Area"), before);
}

TEST_F(AreaTest, DeleteWithWildcardsRemovesOnlyMatchingNormalFilesThere) {
  tmp_.write("Area/Sub/INNER.ZIP", "x");
  delete_files(paths_, tmp_ / "AREA/*.zip");
  std::vector<std::string> expected = {".HIDDEN.ZIP", ".hidden", "GONE.ZIP", "NULL.DEV", "PIPE.FIF",
                                       "PKG.ZIP",     "RO.TXT",  "SOCK.ZIP", "Sub",      "bar.txt"};
  if (has_device_) expected.push_back("CHAR.DEV");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(tmp_.list("Area"), expected);  // the link went, the file it led to stays
  EXPECT_TRUE(tmp_.exists("Area/Sub/INNER.ZIP"));
  EXPECT_EQ(search("Area/*.ZIP"), "");
}

TEST_F(AreaTest, DeleteStopsAtTheFirstFileItCannotDelete) {
  const std::vector<std::string> names = {"a.tmp", "b.tmp", "c.tmp", "d.tmp", "e.tmp"};
  for (const std::string& n : names) tmp_.write("Batch/" + n, n);
  const std::vector<std::string> order = testing::dir_order(tmp_ / "Batch");
  const std::string refused = order[2];
  ::chmod((tmp_ / ("Batch/" + refused)).c_str(), 0400);

  EXPECT_EQ(dir_error_of([&] { delete_files(paths_, tmp_ / "batch/"); }), 75);
  std::vector<std::string> left(order.begin() + 2, order.end());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(tmp_.list("Batch"), left);
  // What it deleted is gone from the search at once.
  EXPECT_EQ(search("Batch/" + order[0]), "");
  EXPECT_EQ(search("Batch/" + refused), refused);
}

TEST_F(AreaTest, DeleteOfAPlainNameRemovesOneFileOnly) {
  tmp_.write("Lists/AREA1.DIR", "upper");
  tmp_.write("Lists/area1.dir", "lower");
  tmp_.write("Lists/Area2.Dir", "x");
  tmp_.write("Lists/AREA2.DIR", "x");
  delete_files(paths_, tmp_ / "Lists/AREA1.DIR");
  EXPECT_EQ(tmp_.list("Lists"), (std::vector<std::string>{"AREA2.DIR", "Area2.Dir", "area1.dir"}));
  const std::string first = first_in_order(tmp_ / "Lists", {"Area2.Dir", "AREA2.DIR"});
  delete_files(paths_, tmp_ / "LISTS\\area2.dir");
  EXPECT_FALSE(tmp_.exists("Lists/" + first));
  EXPECT_EQ(tmp_.list("Lists").size(), 2u);
}

TEST_F(AreaTest, DeleteFailuresGoThroughTheFailureTable) {
  struct Case {
    int err;
    int run_error;
  };
  const Case cases[] = {{EIO, 72}, {EROFS, 70}, {EACCES, 75}, {EBUSY, 70}};
  for (const Case& c : cases) {
    env_.fail_when([&](const std::string& call, const std::string&) { return call == "unlink" ? c.err : 0; });
    EXPECT_EQ(dir_error_of([&] { delete_files(paths_, area("FOO.ZIP")); }), c.run_error) << c.err;
  }
  EXPECT_TRUE(tmp_.exists("Area/FOO.ZIP"));
}

class RenameTest : public AreaTest {
 protected:
  RenameTest() {
    tmp_.write("Lists/AREA1.NEW", "good list");
    tmp_.write("Lists/.hidden.new", "hidden");
    tmp_.write("Lists/EXISTING.DIR", "x");
    tmp_.mkdir("Lists/Sub");
    tmp_.mkdir("Other");
    ::symlink("nowhere", (tmp_ / "Lists/gone").c_str());
    ::mkfifo((tmp_ / "Lists/pipe").c_str(), 0644);
  }
  int rename_error(const std::string& from, const std::string& to) {
    return dir_error_of([&] { rename_file(paths_, from, to); });
  }
};

TEST_F(RenameTest, GivesTheFileItsNewName) {
  rename_file(paths_, tmp_ / "LISTS/area1.new", tmp_ / "lists\\AREA1.DIR");
  EXPECT_FALSE(tmp_.exists("Lists/AREA1.NEW"));
  EXPECT_EQ(tmp_.read("Lists/AREA1.DIR"), "good list");

  rename_file(paths_, tmp_ / "Lists/.HIDDEN.NEW", tmp_ / "OTHER/Shown.txt");  // hidden files count
  EXPECT_EQ(tmp_.read("Other/Shown.txt"), "hidden");
  EXPECT_EQ(search("other/shown.txt"), "Shown.txt");
}

TEST_F(RenameTest, RefusesByItsOwnRules) {
  struct Case {
    std::string from;
    std::string to;
    int run_error;
  };
  const std::string good = tmp_ / "Lists/AREA1.NEW";
  const Case cases[] = {
      {tmp_ / "Lists/*.NEW", tmp_ / "Lists/a", 64},
      {good, tmp_ / "Lists/A?", 64},
      {tmp_ / "Lists/nosuch.new", tmp_ / "Lists/b", 53},
      {tmp_ / "nodir/AREA1.NEW", tmp_ / "Lists/b", 53},  // any failure of the existence test
      {"C:\\BBS\\AREA1.NEW", tmp_ / "Lists/b", 53},
      {tmp_ / "Lists/sub", tmp_ / "Lists/b", 53},
      {tmp_ / "Lists/gone", tmp_ / "Lists/b", 53},
      {tmp_ / "Lists/pipe", tmp_ / "Lists/b", 53},
      {tmp_ / "Lists/", tmp_ / "Lists/b", 53},
      {good, tmp_ / "Lists/existing.dir", 58},  // exists in another letter case
      {good, tmp_ / "Lists/SUB", 58},
      {good, tmp_ / "Lists/GONE", 58},
      {good, tmp_ / "nodir/AREA1.DIR", 76},
      {good, "C:\\BBS\\AREA1.DIR", 68},
      {good, tmp_ / "Lists/", 64},
      {good, tmp_ / std::string("Lists/A\0B", 9), 64},
  };
  const std::vector<std::string> before = tmp_.list("Lists");
  for (const Case& c : cases) EXPECT_EQ(rename_error(c.from, c.to), c.run_error) << c.from << " -> " << c.to;
  EXPECT_EQ(tmp_.list("Lists"), before);
}

TEST_F(RenameTest, SystemRefusalsBecomeItsRunErrors) {
  struct Case {
    int err;
    int run_error;
  };
  const Case cases[] = {{EACCES, 58}, {EPERM, 58}, {EEXIST, 58}, {ENOTEMPTY, 58},
                        {EXDEV, 74},  {EIO, 72},   {EROFS, 70},  {ENOSPC, 61}};
  for (const Case& c : cases) {
    env_.fail_when([&](const std::string& call, const std::string&) { return call == "rename" ? c.err : 0; });
    EXPECT_EQ(rename_error(tmp_ / "Lists/AREA1.NEW", tmp_ / "Lists/AREA1.DIR"), c.run_error) << c.err;
  }
  EXPECT_TRUE(tmp_.exists("Lists/AREA1.NEW"));
}

TEST_F(RenameTest, AcrossFileSystemsIs74) {
  struct stat here, shm;
  if (::stat(tmp_.path().c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev) {
    GTEST_SKIP() << "no second file system at hand";
  }
  std::string target = "/dev/shm/veskorn-rename-" + std::to_string(::getpid());
  EXPECT_EQ(rename_error(tmp_ / "Lists/AREA1.NEW", target), 74);
  EXPECT_TRUE(tmp_.exists("Lists/AREA1.NEW"));
  ::unlink(target.c_str());
}

}  // namespace
}  // namespace veskorn
