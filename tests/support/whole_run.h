// Helpers for tests of whole runs: the built program on a file area in a
// temporary directory, or the run sequence in this process over a test
// environment, and the texts those tests compare.
#pragma once

#include <string>
#include <vector>

#include "files/env.h"
#include "support/temp_dir.h"

namespace veskorn::testing {

// The lines, each ended by carriage return and line feed, as the program
// writes them.
std::string crlf(const std::vector<std::string>& lines);
// The lines, each ended by a line feed alone, as an LF list holds them.
std::string lf(const std::vector<std::string>& lines);

// How often `part` occurs in `text`, overlapping occurrences counted.
int count_of(const std::string& text, const std::string& part);

// Runs the built program in `dir` with `args` and no controlling terminal.
RunResult run_veskorn(const TempDir& dir, const std::vector<std::string>& args = {});

// Runs the run sequence in this process over `env`; returns its exit status.
int run_in_process(Env& env, const std::vector<std::string>& args);

// Stands in every activity-log record's time text and date text, when they
// have their shape, with kLogStamp, so that whole logs can be compared.
// Lines of another shape are left as they are and so fail the comparison.
std::string normalise_log(const std::string& log);
inline constexpr const char* kLogStamp = "hh:mm:ss mm-dd-yyyy";

// A record as normalise_log leaves it: prefix, stamp, message.
std::string log_record(const std::string& prefix, const std::string& message);

// Whether `path` ends with `suffix`.
bool ends_with(const std::string& path, const std::string& suffix);

}  // namespace veskorn::testing
