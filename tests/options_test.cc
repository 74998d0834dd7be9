// The options of the built program: only the first argument, matched byte
// for byte, is one; --help and --version print on standard output and touch
// no file, terminal or lock; everything else names the configuration.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "run/options.h"
#include "support/area.h"
#include "support/pty_run.h"
#include "support/temp_dir.h"
#include "support/whole_run.h"

namespace veskorn {
namespace {

using testing::crlf;
using testing::run_veskorn;
using testing::TempDir;

void lay_out_area(const TempDir& dir) {
  dir.write("lists/M.DIR", crlf({"A.ZIP a", "GONE.ZIP g"}));
  dir.write("files/A.ZIP", "x");
  dir.write("VESKORN.CFG", crlf({"MS=lists/M", "DI=files/", "OVE", "QUI", "LOG=clean.log"}));
}

TEST(Options, HelpAndVersionPrintOnStandardOutputAndTouchNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const std::string version = "veskorn " VESKORN_PROJECT_VERSION "\n";
  const Case cases[] = {
      {{"--help"}, usage_text()},
      {{"-h"}, usage_text()},
      {{"--help", "night.cfg", "-V"}, usage_text()},  // further arguments are ignored
      {{"--version"}, version},
      {{"-V"}, version},
      {{"-V", "--help"}, version},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " (" + std::to_string(c.args.size()) + " arguments)");
    TempDir dir;
    lay_out_area(dir);
    const testing::AreaFiles before = testing::snapshot(dir.path());
    // Held by another run: an option takes no lock, so it does not notice.
    const int lock = ::open((dir / "VESKORN.CFG").c_str(), O_RDONLY);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    const auto result = run_veskorn(dir, c.args);
    ::close(lock);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(testing::snapshot(dir.path()), before);
  }
}

TEST(Options, UsageNamesTheOptionsTheKeysAndTheManual) {
  const std::string& text = usage_text();
  for (const char* part : {"Usage: veskorn", "-n, --dry-run", "-h, --help", "-V, --version", "MS=", "FM=", "DI=",
                           "OVERWRITE", "APPEND", "SAFE", "QUIET", "LOG=", "DRV=", "RESTORE", "HEADINGS",
                           "man veskorn"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part;
  }
  EXPECT_EQ(text.back(), '\n');
}

// On a terminal the text is all that arrives: no screen is drawn, the
// cursor is never hidden.
TEST(Options, HelpOnATerminalDrawsNothing) {
  TempDir dir;
  lay_out_area(dir);
  for (const char* option : {"--help", "--version"}) {
    SCOPED_TRACE(option);
    const testing::PtyRun run = testing::run_in_pty({VESKORN_BINARY, option}, dir.path());
    ASSERT_TRUE(run.ran);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, std::string(option) == "--help" ? usage_text() : version_text());
  }
  EXPECT_EQ(dir.list("lists"), (std::vector<std::string>{"M.DIR"}));
}

// Anything but an exact option, or an option after the first argument, is
// the configuration's name as before.
TEST(Options, OtherArgumentsNameTheConfiguration) {
  struct Case {
    std::vector<std::string> args;
    std::string name;  // the configuration file the run looks for
  };
  const Case cases[] = {
      {{"--HELP"}, "--HELP"},
      {{"-help"}, "-help"},
      {{"-hV"}, "-hV"},
      {{"--help "}, "--help"},  // trimmed as a name, but no option
      {{"--dry"}, "--dry"},
      {{"night.cfg", "--help"}, "night.cfg --help"},
      {{"./--version"}, "./--version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    TempDir dir;
    const auto result = run_veskorn(dir, c.args);
    EXPECT_EQ(result.status, 53);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(testing::ends_with(result.err, ": " + c.name + ": file not found\n")) << result.err;
  }
  // A configuration named like an option is reached through its directory.
  TempDir dir;
  lay_out_area(dir);
  dir.write("--help", dir.read("VESKORN.CFG"));
  const auto result = run_veskorn(dir, {"./--help"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(dir.read("lists/M.DIR"), crlf({"A.ZIP a"}));
}

}  // namespace
}  // namespace veskorn
