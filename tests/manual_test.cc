// The manual shows what the program really prints: its example report of a
// dry run is the report the program gives for the bundled example area.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace veskorn {
namespace {

namespace fs = std::filesystem;

// The text a roff no-fill block shows: the escapes the manual uses undone.
std::string shown(const std::string& roff) {
  std::string out;
  for (size_t i = 0; i < roff.size(); ++i) {
    if (roff[i] != '\\' || i + 1 == roff.size()) {
      out += roff[i];
    } else if (roff[i + 1] == 'e') {
      out += '\\', ++i;
    } else if (roff[i + 1] == '-') {
      out += '-', ++i;
    } else if (roff[i + 1] == '&' || roff[i + 1] == '\n') {
      ++i;  // nothing shown; a line that ends in a backslash goes on in the next
    } else {
      ADD_FAILURE() << "an escape the test does not know: " << roff.substr(i, 4);
      out += roff[i];
    }
  }
  return out;
}

// The no-fill block (.nf to .fi) that follows `marker` in the manual.
std::string manual_block_after(const std::string& marker) {
  const std::string manual = testing::read_file(VESKORN_SOURCE_DIR "/doc/veskorn.1");
  const size_t at = manual.find(marker);
  if (at == std::string::npos) return "marker not found: " + marker;
  const size_t from = manual.find(".nf\n", at) + 4;
  return shown(manual.substr(from, manual.find(".fi\n", from) - from));
}

TEST(Manual, ExampleDryRunReportIsTheProgramsOwn) {
  testing::TempDir dir;
  fs::copy(VESKORN_SOURCE_DIR "/examples/area", dir / "area", fs::copy_options::recursive);
  // As the manual says to keep a configuration: readable by its owner alone.
  ::chmod((dir / "area/VESKORN.CFG").c_str(), 0600);
  const auto run = testing::run_program({VESKORN_BINARY, "--dry-run", "VESKORN.CFG"}, dir / "area");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(manual_block_after("For the example area of the source"), run.out);
}

}  // namespace
}  // namespace veskorn
