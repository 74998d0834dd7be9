// The options: only the first argument can be one, matched byte for byte;
// every other command tail names the configuration file as before.
#pragma once

#include <string>

namespace veskorn {

enum class Option { kNone, kHelp, kVersion, kDryRun };

Option first_option(int argc, char** argv);

// The short usage text of --help, ending in a line end.
const std::string& usage_text();
// "veskorn ", the version and a line end.
std::string version_text();

}  // namespace veskorn
