/*
 * Sorts the first argument into an Option and builds the texts that answer it. The entry point
 * switches on the result: help and version print a text from here and end, while an unknown option
 * gets just the usage lines on standard error. The help text is the one thing kept between calls.
 */
#include "run/options.h"

#include <cstring>

#ifndef VESKORN_VERSION
// Used when the build defines no version; a definition must be a string literal, as it is appended
// to a string below.
#define VESKORN_VERSION "unknown"
#endif
#ifndef VESKORN_CONTACT
#define VESKORN_CONTACT "the veskorn maintainers"
#endif

namespace veskorn {

Option first_option(int argc, char** argv) {
  if (argc < 2) return Option::kNone;
  const char* first = argv[1];
  // The whole argument must match, so "-nh" or "--help=x" is no option and ends up as kUnknown.
  auto is = [&](const char* option) { return std::strcmp(first, option) == 0; };
  if (is("--help") || is("-h")) return Option::kHelp;
  if (is("--version") || is("-V")) return Option::kVersion;
  if (is("--dry-run") || is("-n")) return Option::kDryRun;
  // Must come before the test for a leading "-", which "--" would also pass. An empty argument
  // passes neither and names the configuration.
  if (is("--")) return Option::kDropped;
  if (first[0] == '-') return Option::kUnknown;
  return Option::kNone;
}

namespace {

// Kept apart from the full text so that --help and the unknown-option message show the same lines.
constexpr const char* kUsageLines =
    "Usage: veskorn [CONFIGURATION]\n"
    "       veskorn -n|--dry-run [CONFIGURATION]\n"
    "       veskorn -h|--help | -V|--version\n";

}  // namespace

std::string usage_lines() { return kUsageLines; }

std::string_view bug_address() { return VESKORN_CONTACT; }

const std::string& usage_text() {
  // Built on the first call and kept until the program ends, so the reference returned stays
  // valid.
  static const std::string text =
      std::string(kUsageLines) +
      "\n"
      "Cleans the description lists (.DIR) of a bulletin board's file areas: the\n"
      "lines of files that are missing go to bad lists (.BAD), the others to good\n"
      "lists (.NEW), which then replace the lists. CONFIGURATION is the\n"
      "configuration file, VESKORN.CFG when none is given; a file named like an\n"
      "option is given as ./--help.\n"
      "\n"
      "Options (the first argument only):\n"
      "  -n, --dry-run   make the whole run but change nothing; report on standard output\n"
      "  -h, --help      show this text\n"
      "  -V, --version   show the version\n"
      "  --              the arguments after it name the configuration\n"
      "\n"
      "Configuration lines (the key in upper case from the first column):\n"
      "  MS=base         a master list: base.DIR\n"
      "  FM=base         an FMS list: base.DIR\n"
      "  DI=path         a search path, normally ending in / or \\\n"
      "  OVERWRITE       bad lists are overwritten each run\n"
      "  APPEND          bad lists are appended to\n"
      "  SAFE            write good and bad lists but replace no list\n"
      "  QUIET           fewer screen messages, no beeps\n"
      "  LOG=file        the activity log\n"
      "  DRV=X:dir       the DOS drive X is the directory dir\n"
      "  RESTORE         entries of bad lists whose files are back return to their lists\n"
      "  HEADINGS        lines that cannot name a file stay where they stand\n"
      "  LOSS=n          replace no list if one would lose over n % of its file\n"
      "                  lines, 10 at least (default 50; LOSS=100 allows it)\n"
      "  'text           a comment\n"
      "\n"
      "The manual: man veskorn\n"
      "Report bugs to: " +
      std::string(bug_address()) + "\n";
  return text;
}

std::string version_text() {
  // The banner's version is a string_view, hence the conversion before it is joined.
  return std::string("veskorn ") + VESKORN_VERSION + "\n" + std::string(kBannerVersion) +
         "\n"
         "Copyright (c) 2026 the veskorn authors.\n"
         "License MIT <https://opensource.org/licenses/MIT>.\n"
         "This is free software: you are free to change and redistribute it.\n"
         "There is NO WARRANTY: it is provided \"as is\".\n";
}

}  // namespace veskorn
