// The configuration reader against arbitrary bytes: it either raises one of
// its own run errors or fills the run configuration exactly as its lines
// say, every table within its 30 entries.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "files/paths.h"
#include "files/run_error.h"
#include "files/text_file.h"
#include "fuzz_common.h"
#include "run/services/config.h"
#include "support/memory_env.h"

using namespace veskorn;
using veskorn::fuzzing::require;

// Each input is read twice, once by read_configuration through an in-memory file and once by a
// plain model of the rules in the loop below. The error numbers are compared first, then the
// fields of the two configurations.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  testing::MemoryEnv env;
  env.files["VESKORN.CFG"] = input;
  Paths paths(env);
  TextFiles files(paths);
  files.open(OpenMode::kInput, 1, "VESKORN.CFG");
  RunConfig config;
  // Stays 0 when nothing is thrown, which is also the model's value for no error.
  int error = 0;
  try {
    config = read_configuration(files, paths);
  } catch (const RunError& e) {
    error = e.number;
  }

  // The configuration as its lines say, up to the first line that fails.
  RunConfig want;
  int want_error = 0;
  for (const std::string& line : fuzzing::reference_lines(input)) {
    // Tested before the comment check, so even a comment line fails when it is too long.
    if (line.size() > kLongestText) {
      want_error = kTextTooLong;
      break;
    }
    if (!line.empty() && line[0] == '\'') continue;
    std::string key = line.substr(0, 3);
    auto add = [&](std::vector<std::string>& table) {
      // Tested before the push: with 30 entries the 30th still fits and the 31st is the error. An
      // empty value, as in "MS=", takes an entry too.
      if (table.size() == kPathTableSize) {
        want_error = kOutOfRange;
      } else {
        table.push_back(line.substr(3));
      }
    };
    if (key == "SAF") want.safe_mode = true;
    if (key == "QUI") want.quiet_mode = true;
    if (key == "OVE") want.bad_list_mode = BadListMode::kOverwrite;
    if (key == "APP") want.bad_list_mode = BadListMode::kAppend;
    if (key == "MS=") add(want.master_paths);
    if (key == "FM=") add(want.fms_paths);
    if (key == "DI=") add(want.search_paths);
    if (key == "LOG" || key == "DRV") {
      // A bare "LOG" fails, while "LOG=" has four characters and gives an empty value.
      if (line.size() < 4) {
        want_error = kIllegalCall;
      } else if (key == "LOG") {
        want.log = line.substr(4);
      } else {
        std::string value = line.substr(4);
        bool letter = !value.empty() && ((value[0] >= 'A' && value[0] <= 'Z') || (value[0] >= 'a' && value[0] <= 'z'));
        // "DRV=5:" fails here and "DRV=C:" just below; "DRV=C:\X" passes and sets nothing. The
        // size test comes first because value[1] needs two characters.
        if (value.size() < 2 || !letter || value[1] != ':') {
          want_error = kDeviceUnavailable;
        } else if (value.size() == 2) {
          want_error = kPathNotFound;
        }
      }
    }
    if (line.rfind("LOSS=", 0) == 0) {
      std::string value = line.substr(5);
      while (!value.empty() && value.back() == ' ') value.pop_back();
      const bool digits = !value.empty() && value.find_first_not_of("0123456789") == std::string::npos;
      const size_t first = value.find_first_not_of('0');
      // Leading zeros don't count: "0100" becomes "100" and passes, "000" becomes "0". The
      // three-digit limit below runs before std::stoi, which would throw on a number too big for
      // an int.
      const std::string significant = first == std::string::npos ? "0" : value.substr(first);
      if (digits && significant.size() <= 3 && std::stoi(significant) <= 100) {
        want.loss = std::stoi(significant);
      } else {
        want_error = kIllegalCall;
      }
    }
    if (want_error != 0) break;
  }
  require(error == want_error, "the run error the lines give");
  // After a run error config was never assigned, so there are no fields to compare.
  if (error != 0) return 0;
  require(config.safe_mode == want.safe_mode && config.quiet_mode == want.quiet_mode, "the switches");
  require(config.bad_list_mode == want.bad_list_mode, "the bad-list mode");
  require(config.master_paths == want.master_paths, "the master path table");
  require(config.fms_paths == want.fms_paths, "the FMS path table");
  require(config.loss == want.loss, "the loss limit");
  require(config.search_paths == want.search_paths, "the search path table");
  require(config.log == want.log, "the LOG value");
  return 0;
}
