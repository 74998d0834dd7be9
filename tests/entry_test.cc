#include "lists/entry.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/dir_fixture.h"
#include "support/fault_env.h"
#include "support/temp_dir.h"

namespace veskorn {
namespace {

using testing::dir_error_of;
using testing::TempDir;

TEST(LineClasses, OnlyALeadingSpaceMakesAContinuationLine) {
  struct Case {
    const char* line;
    bool continuation;
    const char* name;
  };
  const Case cases[] = {
      {"FOO.ZIP  Games", false, "FOO.ZIP"},
      {" continued", true, ""},
      {"   ", true, ""},
      {"", false, ""},
      {"\tTAB.ZIP x", false, "\tTAB.ZIP"},
      // A listed file without a description is named by its whole line.
      {"NODESC.ZIP", false, "NODESC.ZIP"},
      {"\\HEADING here", false, "\\HEADING"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_continuation(c.line), c.continuation) << c.line;
    if (!c.continuation) {
      EXPECT_EQ(entry_name(c.line), c.name) << c.line;
    }
  }
}

class EntryCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.write("one/FOO.ZIP", "x");
    dir_.write("two/BAR.ZIP", "x");
    dir_.write("two/A.ZIP", "x");
    dir_.write("one/.hidden", "x");
    dir_.mkdir("one/SUBDIR");
    dir_.mkdir("empty");
    search_ = {dir_.path() + "\\one\\", dir_.path() + "/two/"};
  }
  // A fresh check each time: nothing kept from the names before.
  bool check(const std::string& name) { return EntryCheck(paths_, search_)(name); }

  TempDir dir_;
  FaultEnv env_;
  Paths paths_{env_};
  std::vector<std::string> search_;
};

TEST_F(EntryCheckTest, FoundByLengthOfTheFirstMatchInAnySearchPath) {
  struct Case {
    std::string name;
    bool found;
  };
  const Case cases[] = {
      {"FOO.ZIP", true},
      {"foo.zip", true},     // letter case does not matter
      {"bar.Zip", true},     // found in the second search path
      {"GONE.ZIP", false},
      {"?.ZIP", true},       // the first match A.ZIP has the pattern's length
      {".hidden", false},    // hidden files are never found
      {"SUBDIR", false},     // nor directories
      {"", false},           // the empty line names no file
      {std::string(300, 'n'), false},  // too long for any file: no error
  };
  for (const auto& c : cases) EXPECT_EQ(check(c.name), c.found) << c.name;
}

TEST_F(EntryCheckTest, NamesWithADirectoryPartAreNotFoundAndNotSearched) {
  // Real lists open with headings like these; a missing directory in them
  // must not stop the run.
  for (const char* name : {"CP/M.", "\\UTILS\\OLD", "one/FOO.ZIP", "nowhere\\x", "path:"}) {
    long before = env_.file_calls();
    bool found = true;
    EXPECT_EQ(dir_error_of([&] { found = check(name); }), 0) << name;
    EXPECT_FALSE(found) << name;
    if (std::string(name).find_first_of("\\/") != std::string::npos) {
      EXPECT_EQ(env_.file_calls(), before) << name << " made a directory search";
    }
  }
}

TEST_F(EntryCheckTest, NoSearchPathsMeansNothingIsFound) {
  search_.clear();
  long before = env_.file_calls();
  EXPECT_FALSE(check("FOO.ZIP"));
  EXPECT_EQ(env_.file_calls(), before);
}

TEST_F(EntryCheckTest, AMissingSearchDirectoryIsRunError76WhenReached) {
  search_ = {dir_.path() + "/one/", dir_.path() + "/missing/"};
  EXPECT_TRUE(check("FOO.ZIP"));  // found before the missing path is reached
  EXPECT_EQ(dir_error_of([&] { check("GONE.ZIP"); }), 76);
}

TEST_F(EntryCheckTest, SearchPathIsJoinedVerbatim) {
  // No separator is put between the two: "<dir>/one" and "FOO.ZIP" look for
  // "oneFOO.ZIP" beside "one", whose name is longer than the entry name.
  dir_.write("oneFOO.ZIP", "x");
  search_ = {dir_.path() + "/one"};
  EXPECT_FALSE(check("FOO.ZIP"));
  EXPECT_TRUE(std::find(env_.log().begin(), env_.log().end(), "list_dir " + dir_.path()) != env_.log().end());
}

TEST(Counters, CountAndCloseLists) {
  Counters c;
  c.count_checked();
  c.count_checked();
  c.count_found();
  c.close_list();
  c.count_checked();
  c.count_found();
  EXPECT_EQ(c.checked(), 1);
  EXPECT_EQ(c.found(), 1);
  EXPECT_EQ(c.overall(), 1);
  c.close_list();
  EXPECT_EQ(c.overall(), 2);
  EXPECT_EQ(c.checked(), 0);
  EXPECT_EQ(c.found(), 0);
}


}  // namespace
}  // namespace veskorn
