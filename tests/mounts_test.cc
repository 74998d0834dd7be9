/*
 * Checks how a directory search tells media that is not mounted from a directory that is merely
 * empty or missing. The parsers for fstab and mountinfo text and the path normaliser are tested on
 * plain strings first. The fixture then builds real directories in a temp dir but hands the search
 * invented tables through FaultEnv, so nothing has to be mounted. A search ends with a file name,
 * with an empty string when nothing matches, with 71 for media not ready, or with 76 for a missing
 * directory.
 */
#include "files/mounts.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "files/dir_ops.h"
#include "support/dir_fixture.h"
#include "support/fault_env.h"
#include "support/mount_tables.h"
#include "support/temp_dir.h"

namespace veskorn {
namespace {

using testing::dir_error_of;
using testing::TempDir;

TEST(MountTables, ReadsTheMountPoints) {
  // Swap entries give no mount point, whether the second field is none or a path, and a line with
  // one field is skipped. The rest come out in file order, with \040 decoded to a space and the
  // path normalised, so /tmp//./x becomes /tmp/x.
  const std::string fstab =
      "# /etc/fstab\n"
      "UUID=1234 / ext4 errors=remount-ro 0 1\n"
      "\n"
      "   # indented comment\n"
      "/dev/sda2 none swap sw 0 0\n"
      "/dev/sda3 /srv/swapfile swap sw 0 0\n"
      "/dev/sr0\t/media/cdrom0\tudf,iso9660 user,noauto 0 0\n"
      "//nas/share /mnt/my\\040share cifs noauto 0 0\n"
      "/dev/sdb1 /mnt/usb/ vfat noauto\n"
      "tmpfs /tmp//./x tmpfs defaults\n"
      "lonelyfield\n";
  EXPECT_EQ(fstab_mount_points(fstab), (std::vector<std::string>{"/", "/media/cdrom0", "/mnt/my share",
                                                                 "/mnt/usb", "/tmp/x"}));
  // The mount point is the fifth field here; the fourth is the root within the mounted file
  // system. The expected order is that of the lines, not sorted.
  const std::string mountinfo =
      "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
      "28 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n"
      "40 28 0:40 / /mnt/my\\040share rw - cifs //nas/share rw\n";
  EXPECT_EQ(mountinfo_mount_points(mountinfo), (std::vector<std::string>{"/proc", "/", "/mnt/my share"}));
}

TEST(MountTables, NormalPaths) {
  struct Case {
    std::string in, out;
  };
  // Dots are resolved in the text alone, .. at the root stays at the root, and a relative path
  // comes back unchanged.
  const Case cases[] = {{"/", "/"}, {"//a//b/", "/a/b"}, {"/a/./b/../c", "/a/c"}, {"/..", "/"}, {"rel/x", "rel/x"}};
  for (const Case& c : cases) EXPECT_EQ(normal_path(c.in), c.out) << c.in;
}

// A machine with a CD-ROM drive that is not mounted, a USB stick that is,
// and a data area in no fstab entry.
class UnmountedMediaTest : public ::testing::Test {
 protected:
  UnmountedMediaTest() {
    tmp_.mkdir("mnt/cd");          // unmounted: an empty mount point
    tmp_.mkdir("mnt/usb");         // mounted, and empty
    tmp_.mkdir("mnt/cd2");         // unmounted, named in fstab through a link
    tmp_.write("mnt/full/FOO.ZIP", "x");  // unmounted, yet something is there
    tmp_.mkdir("data");
    ::symlink((tmp_ / "mnt/cd").c_str(), (tmp_ / "cdlink").c_str());
    ::symlink((tmp_ / "mnt/cd2").c_str(), (tmp_ / "cdrom").c_str());
    // The / of TempDir binds tighter than +, so each path is complete before it is joined to the
    // text around it.
    fstab_ = "/dev/root / ext4 defaults 0 1\n"
             "/dev/sr0 " + tmp_ / "mnt/cd" + " iso9660 ro,noauto 0 0\n"
             "/dev/sr1 " + tmp_ / "cdrom" + " iso9660 ro,noauto 0 0\n"
             "/dev/sdb1 " + tmp_ / "mnt/usb" + " vfat noauto 0 0\n"
             "/dev/sdc1 " + tmp_ / "mnt/full" + " vfat noauto 0 0\n"
             "/dev/sda2 none swap sw 0 0\n";
    // The kernel lists resolved paths, so the stick's is resolved too, in case the temp dir itself
    // lies behind a link.
    mountinfo_ = "28 1 8:1 / / rw - ext4 /dev/root rw\n"
                 "50 28 8:17 / " + real(tmp_ / "mnt/usb") + " rw - vfat /dev/sdb1 rw\n";
    env_.set_table("/etc/fstab", fstab_);
    env_.set_table("/proc/self/mountinfo", mountinfo_);
  }
  // realpath allocates the buffer it returns, hence the free; a path that cannot be resolved is
  // used as given.
  static std::string real(const std::string& path) {
    char* p = ::realpath(path.c_str(), nullptr);
    std::string out = p != nullptr ? p : path;
    free(p);
    return out;
  }
  long table_reads() const {
    return std::count_if(env_.log().begin(), env_.log().end(),
                         [](const std::string& l) { return l.rfind("read_table ", 0) == 0; });
  }

  TempDir tmp_;
  // Must stay declared before paths_, which is initialised from it.
  FaultEnv env_;
  Paths paths_{env_};
  std::string fstab_, mountinfo_;
};

TEST_F(UnmountedMediaTest, AnEmptyOrMissingDirectoryOnUnmountedMediaIsNotReady) {
  struct Case {
    std::string pattern;  // below the temp dir
    int run_error;
    std::string found;
  };
  const Case cases[] = {
      {"mnt/cd/", 71, ""},
      {"MNT/CD/FOO.ZIP", 71, ""},
      {"mnt/cd/FILES/", 71, ""},           // below the mount point
      {"mnt/cd/FILES/DEEP/FOO.ZIP", 71, ""},
      {"cdlink/", 71, ""},                 // through a link to the mount point
      {"CDLINK/files/", 71, ""},
      {"mnt/cd2/", 71, ""},                // fstab names it through a link
      {"mnt/cd/" + std::string(300, 'x'), 71, ""},
      {"mnt/full/foo.zip", 0, "FOO.ZIP"},  // something is there: searched as always
      {"mnt/full/bar.zip", 0, ""},
      {"mnt/full/nodir/", 71, ""},         // missing below it: not ready
      {"mnt/usb/", 0, ""},                 // mounted, only empty
      {"mnt/usb/nodir/", 76, ""},
      {"data/", 0, ""},                    // under "/" only, which is mounted
      {"data/nodir/", 76, ""},
  };
  for (const Case& c : cases) {
    // Fresh for each case, so a name found by an earlier one cannot pass for this one's.
    std::string found;
    EXPECT_EQ(dir_error_of([&] { found = dir_search(paths_, tmp_ / c.pattern); }), c.run_error) << c.pattern;
    EXPECT_EQ(found, c.found) << c.pattern;
  }
}

TEST_F(UnmountedMediaTest, TheLongestMountPointDecides) {
  // The stick is mounted inside an unmounted share: the stick decides.
  FaultEnv env;
  // Now mnt is itself an unmounted mount point. Without this line mnt/nodir/ would fall under the
  // mounted / and give 76, as data/nodir/ does.
  env.set_table("/etc/fstab", fstab_ + "//nas/share " + tmp_ / "mnt" + " cifs noauto 0 0\n");
  env.set_table("/proc/self/mountinfo", mountinfo_);
  Paths paths(env);
  EXPECT_EQ(dir_search(paths, tmp_ / "mnt/usb/"), "");
  EXPECT_EQ(dir_error_of([&] { dir_search(paths, tmp_ / "mnt/usb/nodir/"); }), 76);
  EXPECT_EQ(dir_error_of([&] { dir_search(paths, tmp_ / "mnt/nodir/"); }), 71);
}

TEST_F(UnmountedMediaTest, TablesAreReadOnceAndOnlyWhenNeeded) {
  EXPECT_EQ(dir_search(paths_, tmp_ / "mnt/full/FOO.ZIP"), "FOO.ZIP");
  // The file was found, so there was no reason to ask what is mounted.
  EXPECT_EQ(table_reads(), 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(dir_error_of([&] { dir_search(paths_, tmp_ / "mnt/cd/FOO.ZIP"); }), 71);
    EXPECT_EQ(dir_search(paths_, tmp_ / "data/FOO.ZIP"), "");
  }
  // Six searches that found nothing cost one read of each table.
  EXPECT_EQ(table_reads(), 2);
}

TEST_F(UnmountedMediaTest, UnreadableTablesMeanNoRule) {
  // Both tables are needed to call media unmounted: fstab says what belongs there, mountinfo what
  // is there. With either one refused, the empty mount point counts as an ordinary directory: no
  // match gives an empty string, and a missing directory 76 instead of 71.
  for (const std::string table : {"/etc/fstab", "/proc/self/mountinfo"}) {
    FaultEnv env;
    env.set_table("/etc/fstab", fstab_);
    env.set_table("/proc/self/mountinfo", mountinfo_);
    env.fail_when([&](const std::string& call, const std::string& path) {
      return call == "read_table" && path == table ? EACCES : 0;
    });
    Paths paths(env);
    EXPECT_EQ(dir_search(paths, tmp_ / "mnt/cd/FOO.ZIP"), "") << table;
    EXPECT_EQ(dir_error_of([&] { dir_search(paths, tmp_ / "mnt/cd/FILES/"); }), 76) << table;
  }
}

}  // namespace
}  // namespace veskorn
