// The walk of a name through directory descriptors, in memory: the memory
// environment answers only one component at a time in a directory it holds,
// so every case here fails if a name is looked up by its path.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "files/dir_ops.h"
#include "files/paths.h"
#include "files/text_file.h"
#include "support/dir_fixture.h"
#include "support/memory_env.h"

namespace veskorn {
namespace {

using testing::dir_error_of;
using testing::MemoryEnv;

constexpr uid_t kBoardUser = 1000;
constexpr uid_t kSysop = 2000;

bool looked_up(const MemoryEnv& env, const std::string& path) {
  return std::find(env.looked_up.begin(), env.looked_up.end(), path) != env.looked_up.end();
}

// The first line of `name`, opened as a list is (with care) or as the
// configuration of a run not made by root is.
std::string first_line(Paths& paths, const std::string& name, bool care) {
  TextFiles files(paths);
  if (care) {
    files.open_with_care(OpenMode::kInput, 1, name, false, FileCare{});
  } else {
    files.open(OpenMode::kInput, 1, name);
  }
  return files.read_line(1);
}

TEST(Walk, FindsEachComponentIgnoringCaseInTheDirectoryItHolds) {
  MemoryEnv env;
  env.make_file("Area/Sub/Foo.Zip", "x");
  env.make_file("Area/notes.txt", "x");
  env.make_dir("Area/SUB2");
  env.make_link("Via", "Area");
  struct Case {
    std::string name;
    std::string dir;  // Resolved::dir
    bool exists;
    std::string stored;
  };
  const Case cases[] = {
      {"Area/Sub/Foo.Zip", "Area/Sub", true, "Foo.Zip"},
      {"area\\SUB\\foo.zip", "Area/Sub", true, "Foo.Zip"},
      {"AREA/sub2/new.zip", "Area/SUB2", false, ""},
      // Through a link: the next part is found in the directory it leads to.
      {"via/sub/FOO.ZIP", "Via/Sub", true, "Foo.Zip"},
      {".\\AREA\\..\\area\\Sub\\foo.zip", "Area/../Area/Sub", true, "Foo.Zip"},
  };
  for (const Case& c : cases) {
    Paths paths(env);
    Resolved r = paths.resolve(c.name);
    EXPECT_EQ(r.dir, c.dir) << c.name;
    EXPECT_EQ(r.exists, c.exists) << c.name;
    EXPECT_EQ(r.stored, c.stored) << c.name;
  }
  Paths paths(env);
  EXPECT_EQ(first_line(paths, "AREA/SUB/FOO.ZIP", true), "x");
  // The parts of a name found in another case are looked up by their stored names.
  EXPECT_TRUE(looked_up(env, "Area/Sub/Foo.Zip"));
  EXPECT_EQ(dir_error_of([&] { paths.resolve("area/NOTES.TXT/x"); }), 76);  // a file as a directory
  EXPECT_EQ(dir_error_of([&] { paths.resolve("area/nosuch/foo.zip"); }), 76);
}

TEST(Walk, JudgesALinkBeforeAnythingBehindItIsLookedUp) {
  // "up" is an upload directory every board user may write; "safe" only root.
  MemoryEnv env;
  env.make_dir("up", 0, 0777);
  env.make_dir("safe", 0, 0755);
  env.make_file("private/LIST.DIR", "secret");
  env.make_dir("private", kSysop, 0700);
  env.make_link("up/planted", "../private", kBoardUser);
  env.make_link("up/dangling", "../nowhere", kBoardUser);
  env.make_link("up/sysops", "../private", kSysop);  // the owner of what it names
  env.make_link("up/roots", "../private", 0);
  env.make_link("safe/planted", "../private", kBoardUser);
  enum class Open { kWithCare, kPlain, kSearch };
  struct Case {
    const char* name;
    Open open;
    int run_error;  // 0: the list is read
  };
  const Case cases[] = {
      {"up/planted/LIST.DIR", Open::kWithCare, 75},
      {"UP/PLANTED/list.dir", Open::kWithCare, 75},
      {"up/dangling/LIST.DIR", Open::kWithCare, 75},  // the same answer when it names nothing
      {"up/planted/", Open::kSearch, 76},             // a search directory: not there
      {"up/planted/LIST.DIR", Open::kPlain, 0},       // read for the run's own user alone
      {"up/sysops/LIST.DIR", Open::kWithCare, 0},
      {"up/roots/LIST.DIR", Open::kWithCare, 0},
      {"safe/planted/LIST.DIR", Open::kWithCare, 0},  // nobody else could have planted it
  };
  for (const Case& c : cases) {
    env.looked_up.clear();
    Paths paths(env);
    const int got = dir_error_of([&] {
      if (c.open == Open::kSearch) {
        dir_search(paths, c.name);
      } else {
        EXPECT_EQ(first_line(paths, c.name, c.open == Open::kWithCare), "secret") << c.name;
      }
    });
    EXPECT_EQ(got, c.run_error) << c.name;
    if (c.run_error != 0) {
      // What the link names was looked at for its owner, nothing through it.
      for (const std::string& path : env.looked_up) {
        EXPECT_EQ(path.find("LIST.DIR"), std::string::npos) << c.name << ": " << path;
        EXPECT_EQ(path.rfind("private/", 0), std::string::npos) << c.name << ": " << path;
      }
    }
  }
}

// A search directory reached through a chain of links: a link another user
// owns, in a directory every board user may write, leads to a link a board
// user planted there, which leads to that other user's private directory.
// The planted link is judged where the walk meets it, behind the link that
// is followed: no search directory, as when it leads there straight, and
// nothing through it is looked at. With the second link the private
// directory's owner's too, the chain leads on.
TEST(Walk, JudgesEachLinkOfAChainOnTheWayToASearchDirectory) {
  struct Case {
    const char* what;
    uid_t second_owner;  // of up2/l2
    int run_error;       // 0: the search finds the private file
  };
  const Case cases[] = {
      {"up/files (the sysop's) -> up2/l2 (planted) -> private", kBoardUser, 76},
      {"up/files (the sysop's) -> up2/l2 (the sysop's) -> private", kSysop, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryEnv env;
    env.make_dir("up", 0, 01777);
    env.make_dir("up2", 0, 01777);
    env.make_file("private/HERE.ZIP", "x", kSysop);
    env.make_dir("private", kSysop, 0700);
    env.make_link("up/files", "../up2/l2", kSysop);
    env.make_link("up2/l2", "../private", c.second_owner);
    Paths paths(env);
    std::string found;
    EXPECT_EQ(dir_error_of([&] { found = dir_search(paths, "up/files/"); }), c.run_error);
    if (c.run_error == 0) {
      EXPECT_EQ(found, "HERE.ZIP");
    } else {
      for (const std::string& path : env.looked_up) {
        EXPECT_EQ(path.find("HERE.ZIP"), std::string::npos) << path;
        EXPECT_EQ(path.rfind("private/", 0), std::string::npos) << path;
      }
    }
  }
}

// The walk needs no path, yet a name longer than the system takes as a path
// is refused as it was when names were looked up by their paths: 64 for a
// name to open, not there for the directory search.
TEST(Walk, RefusesANameTooLongForTheSystemAsAPath) {
  MemoryEnv env;
  std::string deep;
  for (int i = 0; i < 20; ++i) deep += (i == 0 ? "" : "/") + std::string(200, static_cast<char>('a' + i));
  env.make_dir(deep);  // 4,019 characters
  const std::string long_file = deep + "/" + std::string(100, 'f');
  const std::string long_dir = deep + "/" + std::string(100, 'd') + "/x.zip";
  Paths paths(env);
  EXPECT_EQ(dir_error_of([&] { first_line(paths, long_file, false); }), 64);
  EXPECT_EQ(dir_error_of([&] { paths.resolve(long_dir); }), 64);
  EXPECT_EQ(dir_error_of([&] { dir_search(paths, long_dir); }), 76);
  EXPECT_EQ(dir_error_of([&] { first_line(paths, deep + "/short", false); }), 53);  // short enough: not there
}

// A DRV line's directory is the configuration's own: a link on its way is
// judged when a name is opened with care, and leads a search on as before.
TEST(Walk, JudgesTheWayToAMappedDriveOnlyForANameOpenedWithCare) {
  MemoryEnv env;
  env.make_dir("up", 0, 0777);
  env.make_file("private/LIST.DIR", "secret");
  env.make_dir("private", kSysop, 0700);
  env.make_link("up/planted", "../private", kBoardUser);
  Paths paths(env);
  paths.map_drive('C', "up/planted");
  EXPECT_EQ(dir_search(paths, "C:\\list.dir"), "LIST.DIR");
  EXPECT_EQ(first_line(paths, "C:LIST.DIR", false), "secret");
  EXPECT_EQ(dir_error_of([&] { first_line(paths, "C:LIST.DIR", true); }), 75);
}

TEST(Walk, GoesOnInTheDirectoryItFoundWhenItsNameIsSwappedMidWalk) {
  struct Case {
    const char* name;
    const char* swap_at;  // the lookup before which another directory takes the name
    const char* moved;
    bool care;
  };
  const Case cases[] = {
      {"a/b/LIST.DIR", "a/b", "a", true},
      {"A/B/list.dir", "a/b", "a", true},
      {"a/b/LIST.DIR", "a/b/LIST.DIR", "a/b", true},
      {"a/b/LIST.DIR", "a/b", "a", false},
  };
  for (const Case& c : cases) {
    MemoryEnv env;
    env.make_file("a/b/LIST.DIR", "old");
    bool swapped = false;
    env.before_lookup = [&](const std::string& path) {
      if (swapped || path != c.swap_at) return;
      swapped = true;
      env.move(c.moved, std::string(c.moved) + "-old");
      env.make_file("a/b/LIST.DIR", "planted");
    };
    Paths paths(env);
    EXPECT_EQ(first_line(paths, c.name, c.care), "old") << c.name << " swapped at " << c.swap_at;
    EXPECT_TRUE(swapped) << c.name;
  }
}

}  // namespace
}  // namespace veskorn
