// The run configuration, read once from the configuration file and only read
// afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "files/list_store.h"
#include "files/paths.h"
#include "files/text_file.h"

namespace veskorn {

constexpr size_t kPathTableSize = 30;

struct RunConfig {
  bool safe_mode = false;
  bool quiet_mode = false;
  BadListMode bad_list_mode = BadListMode::kNone;
  std::vector<std::string> master_paths;
  std::vector<std::string> fms_paths;
  std::vector<std::string> search_paths;
  std::string log;  // the activity log's name; empty: no log
  // Entries of a list's bad list whose files are there again go back into the list.
  bool restore = false;
  // Lines that cannot name a file stay in the good list where they stand.
  bool headings = false;
  // The most a list may lose, in percent of its own file lines, before the
  // run replaces nothing: a list that would lose more, and at least 10 of
  // them, stops the run. 100 lets every list lose everything.
  int loss = 50;
  // For the dry run's warnings: the lines that had no effect, other than
  // empty lines and comments, and the LOG lines whose fourth character,
  // dropped, was neither "=" nor a space.
  struct Noted {
    enum class Why {
      kUnknown,        // no key the configuration knows
      kMiscased,       // a known key in another letter case ("di=", "Quiet")
      kByteOrderMark,  // the first line, after a UTF-8 byte order mark
      kLogFourth,      // a LOG line: the value after an odd fourth character
    };
    Why why;
    std::int64_t number;  // the line's number, from 1
    std::string text;     // the line as it stands; after the byte order mark for kByteOrderMark
  };
  std::vector<Noted> noted;
};

constexpr const char* kDefaultConfiguration = "VESKORN.CFG";

// The configuration file's name from the program's arguments: joined by
// single spaces, leading spaces dropped, the default when empty, then
// trailing and leading spaces removed.
std::string configuration_name(int argc, char** argv);

// Reads the configuration file open for input as file 1 to its end. DRV
// lines map drives in `paths` as they are read. Raises 5 for a lone "LOG"
// (or "DRV") line or a LOSS= value that is not a whole number from 0 to 100,
// 9 for a 31st path line of a kind, 68 for a DRV line without a drive letter
// and ":", 76 for one without a directory.
RunConfig read_configuration(TextFiles& files, Paths& paths);

}  // namespace veskorn
