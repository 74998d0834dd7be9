// The options of the built program: only the first argument, matched byte
// for byte, is one; --help and --version print on standard output and touch
// no file, terminal or lock; everything else names the configuration.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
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
  const std::string version = version_text();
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
  EXPECT_EQ(text.rfind(usage_lines(), 0), 0u) << "the usage lines open it";
  // Its last line says where bugs go.
  const std::string last = "Report bugs to: " + std::string(bug_address()) + "\n";
  EXPECT_TRUE(text.ends_with("\n" + last)) << text;
  EXPECT_NE(bug_address().find('@'), std::string_view::npos) << bug_address();
}

// The first line is the one scripts read; then the banner's version, the
// copyright and the licence, a short block.
TEST(Options, VersionPrintsTheVersionThenTheBannersLineAndTheLicence) {
  const std::string text = version_text();
  const std::vector<std::string> lines = testing::text_lines(text);
  ASSERT_GE(lines.size(), 4u) << text;
  EXPECT_EQ(lines[0], "veskorn " VESKORN_PROJECT_VERSION);
  EXPECT_EQ(lines[1], "Version 1.00, 31 March 1995");
  EXPECT_EQ(lines[2].rfind("Copyright (c) 2026 the veskorn authors", 0), 0u) << text;
  EXPECT_NE(text.find("License MIT"), std::string::npos) << text;
  EXPECT_NE(text.find("NO WARRANTY"), std::string::npos) << text;
  EXPECT_LE(lines.size(), 6u) << "a short block";
  EXPECT_TRUE(text.ends_with("\n"));
  for (const std::string& l : lines) EXPECT_LE(l.size(), 79u) << l;
}

// Text that cannot be written: exit 1 and one line on standard error, as
// the built program meets a full device and a closed standard output.
TEST(Options, HelpAndVersionThatCannotBeWrittenExit1) {
  struct Case {
    const char* option;
    const char* redirect;
    std::string err;
  };
  const Case cases[] = {
      {"--help", ">/dev/full", "veskorn: standard output: disk full\n"},
      {"--version", ">/dev/full", "veskorn: standard output: disk full\n"},
      {"-V", ">&-", "veskorn: standard output: not open\n"},
      {"-h", ">&-", "veskorn: standard output: not open\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " " + c.redirect);
    TempDir dir;
    lay_out_area(dir);
    const testing::AreaFiles before = testing::snapshot(dir.path());
    const auto result = testing::run_program(
        {"/bin/sh", "-c", std::string("exec \"$0\" ") + c.option + " " + c.redirect, VESKORN_BINARY}, dir.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(testing::snapshot(dir.path()), before);
  }
}

// A first argument that starts with "-" and is no option: a usage error,
// unless a file is so named; nothing is touched.
TEST(Options, AnUnknownOptionIsAUsageError) {
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"}, {"--HELP"}, {"-help"}, {"-hV"}, {"--help "}, {"--dry"}, {"-"}, {"-x", "night.cfg"},
      {"-\x1b[2J"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0]);
    TempDir dir;
    lay_out_area(dir);
    const testing::AreaFiles before = testing::snapshot(dir.path());
    const auto result = run_veskorn(dir, args);
    const std::string shown = args[0] == "-\x1b[2J" ? "-\u2190[2J" : args[0];
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "veskorn: unknown option " + shown + " (a configuration named so is given as ./" + shown +
                              ")\n" + usage_lines());
    EXPECT_EQ(testing::snapshot(dir.path()), before);
  }
  // On a terminal too the screen is never drawn.
  TempDir dir;
  const testing::PtyRun run = testing::run_in_pty({VESKORN_BINARY, "--bogus"}, dir.path());
  ASSERT_TRUE(run.ran);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.output.find("\x1b["), std::string::npos) << run.output;
}

// "--" first is dropped, after -n too; a first argument that names a file
// is its configuration, however it starts.
TEST(Options, DashDashAndFilesNamedLikeOptionsNameTheConfiguration) {
  struct Case {
    std::vector<std::string> args;
    const char* file;  // the configuration's file name in the area
    bool dry;
  };
  const Case cases[] = {
      {{"--", "-n.cfg"}, "-n.cfg", false},
      {{"--", "--help"}, "--help", false},
      {{"--"}, "VESKORN.CFG", false},
      {{"-n", "--", "-x.cfg"}, "-x.cfg", true},
      {{"-bogus.cfg"}, "-bogus.cfg", false},
      {{"-bogus.cfg"}, "-BOGUS.CFG", false},  // found in another letter case, as every name is
      {{"-night", "cfg"}, "-night cfg", false},  // the command tail names it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.file);
    TempDir dir;
    lay_out_area(dir);
    if (std::string(c.file) != "VESKORN.CFG") {
      dir.write(c.file, dir.read("VESKORN.CFG"));
      std::filesystem::remove(dir / "VESKORN.CFG");
    }
    const auto result = run_veskorn(dir, c.args);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    if (c.dry) {
      EXPECT_EQ(result.out.rfind("LIST lists/M.DIR MASTER\n", 0), 0u) << result.out;
      EXPECT_EQ(dir.read("lists/M.DIR"), crlf({"A.ZIP a", "GONE.ZIP g"}));
    } else {
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(dir.read("lists/M.DIR"), crlf({"A.ZIP a"}));
    }
  }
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
      {{"night.cfg", "--help"}, "night.cfg --help"},
      {{"./--version"}, "./--version"},
      {{" --help"}, "--help"},  // trimmed as a name, but no option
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
