// The options: only the first argument can be one, matched byte for byte;
// every other command tail names the configuration file as before.
#pragma once

#include <string>
#include <string_view>

namespace veskorn {

enum class Option {
  kNone,     // the arguments name the configuration
  kHelp,
  kVersion,
  kDryRun,   // the arguments after the first name the configuration
  kDropped,  // "--": the arguments after it name the configuration
  kUnknown,  // starts with "-" and is none of the options (unless a file is so named)
};

Option first_option(int argc, char** argv);

// The version text of the screen's banner.
constexpr std::string_view kBannerVersion = "Version 1.00, 31 March 1995";

// The short usage text of --help, ending in a line end.
const std::string& usage_text();
// The lines of the usage text that show how the program is called.
std::string usage_lines();
// "veskorn ", the version and a line end; then the banner's version line,
// the copyright and the licence.
std::string version_text();
// Where to report a bug.
std::string_view bug_address();

}  // namespace veskorn
