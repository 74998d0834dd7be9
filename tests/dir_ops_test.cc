/*
 * Checks dir_search, which returns the stored name of the first normal file that matches a
 * DOS-style path, or an empty string, and SearchName, which sorts out a name before it is searched
 * for. The fixture builds a real directory tree and gives dir_search a Paths made from a FaultEnv
 * with empty mount tables. Tables of patterns run against that tree, and dir_error_of turns a
 * raised run error into a number, 0 for none. Where several files match, first_in_order works out
 * the expected name from the directory itself, since entry order is not fixed.
 */
#include "files/dir_ops.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cctype>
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
    // Making a device node needs privilege, so this can fail for an ordinary user. The char.dev
    // case expects an empty result, which holds with or without the node.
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

  // Binding a Unix socket leaves a socket entry in the directory. The path must fit sun_path with
  // its closing NUL, hence the strict comparison; a longer path makes no entry, and sock.zip still
  // finds nothing.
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
  // Built from env_, so it must stay declared after it: members are initialised in order of
  // declaration.
  Paths paths_{env_};
  bool has_device_ = false;
  int socket_ = -1;
};

TEST_F(AreaTest, SearchYieldsTheNameAsStoredOfTheFirstNormalFile) {
  struct Case {
    std::string pattern;  // below the temp dir
    std::string found;
  };
  // LINK.ZIP counts because it leads to the regular file bar.txt; GONE.ZIP leads nowhere and
  // NULL.DEV to a device, so neither does.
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
  // Both checks are needed: a raised error would leave found empty and pass for a plain "no
  // match".
  for (const Case& c : cases) {
    std::string found;
    EXPECT_EQ(dir_error_of([&] { found = search(c.pattern); }), 0) << c.pattern;
    EXPECT_EQ(found, c.found) << c.pattern;
  }
  EXPECT_EQ(dir_search(paths_, ""), "");
}

// A missing last name gives an empty result, but a missing directory before it raises 76, as does
// a file or a dangling link used as a directory. A drive letter without a mapping raises 68.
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
      // A directory part longer than any name the system has cannot be there.
      {tmp_ / ("Area/" + std::string(300, 'x') + "/foo.zip"), 76},
      {tmp_ / (std::string(300, 'x') + "/Area/foo.zip"), 76},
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
  // The bare drive searches the mapped directory as if a separator followed, unlike the bare
  // "Area" above, which names the directory itself.
  EXPECT_EQ(dir_search(paths_, "D:"), first_in_order(area(), {"FOO.ZIP", "bar.txt", "A.ZIP", "RO.TXT", "LINK.ZIP"}));
  EXPECT_EQ(dir_search(paths_, "D:\\SUB\\"), "");
}

// A name is scanned and hashed a word at a time: every byte counts, at every
// length and at every place, the last word's included.
TEST(SearchNameTest, EveryByteOfANameCountsAtEveryLength) {
  for (size_t length = 0; length <= 40; ++length) {
    for (size_t at = 0; at < length; ++at) {
      // The 'x' is the control that must set no flag. A NUL makes the search hopeless, since no
      // file name can hold one.
      for (char c : {'\\', '/', '*', '?', '\0', 'x'}) {
        std::string name(length, 'N');
        name[at] = c;
        const SearchName s(name);
        EXPECT_EQ(s.separator, c == '\\' || c == '/') << length << " " << at << " " << int(c);
        EXPECT_EQ(s.wild, c == '*' || c == '?') << length << " " << at << " " << int(c);
        EXPECT_EQ(s.nothing, c == '\0') << length << " " << at << " " << int(c);
      }
    }
    const SearchName s(std::string(length, 'N'));
    EXPECT_FALSE(s.separator || s.wild) << length;
    EXPECT_EQ(s.nothing, length == 0) << length;
  }
  // Linux file systems commonly limit a name to 255 bytes, so 256 can match nothing.
  EXPECT_TRUE(SearchName(std::string(256, 'N')).nothing);
  EXPECT_FALSE(SearchName(std::string(255, 'N')).nothing);
}

TEST_F(AreaTest, NamesOfEveryLengthAreFoundInAnyLetterCaseAndOnlyThen) {
  const std::string letters = "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789.-_~";
  // The stored names are prefixes of one another, so a comparison that stopped early would return
  // a neighbour of the wrong length.
  for (size_t length = 1; length <= letters.size(); ++length) tmp_.write("Lengths/" + letters.substr(0, length), "x");
  for (size_t length = 1; length <= letters.size(); ++length) {
    const std::string stored = letters.substr(0, length);
    std::string other = stored;
    for (char& c : other) c = static_cast<char>(std::isupper(static_cast<unsigned char>(c)) ? std::tolower(c) : std::toupper(c));
    EXPECT_EQ(search("Lengths/" + other), stored) << other;
    for (size_t at = 0; at < length; ++at) {
      std::string changed = other;
      // '#' is neither a wildcard nor in letters, so one changed byte at any place must end the
      // match.
      changed[at] = '#';
      EXPECT_EQ(search("Lengths/" + changed), "") << changed;
    }
  }
}

}  // namespace
}  // namespace veskorn
