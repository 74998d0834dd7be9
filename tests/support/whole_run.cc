/*
 * Builds the texts that whole-run tests expect and starts the runs, either as the built program or
 * as the run sequence called in this process. normalise_log and log_record share one stamp, so an
 * expected record can equal a real one whatever the clock said.
 */
#include "support/whole_run.h"

#include <regex>

#include "run/run.h"

namespace veskorn::testing {

std::string crlf(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

std::string lf(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  // Going on from at + 1 finds "aa" twice in "aaa".
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

RunResult run_veskorn(const TempDir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {VESKORN_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, dir.path());
}

int run_in_process(Env& env, const std::vector<std::string>& args) {
  std::vector<std::string> words = {"veskorn"};
  words.insert(words.end(), args.begin(), args.end());
  // These pointers lead into words, which must not change while argv is in use. The closing
  // nullptr is not counted in the argument count.
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return run_program(env, static_cast<int>(words.size()), argv.data());
}

std::string normalise_log(const std::string& log) {
  static const std::regex record("^(  |! )[0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{2}-[0-9]{2}-[0-9]{4}( VESK .*)$");
  std::string out;
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find("\r\n", start);
    // A last line without CRLF is normalised but gets no line end added, so the lack of one still
    // shows in a comparison.
    std::string line = log.substr(start, end == std::string::npos ? std::string::npos : end - start);
    out += std::regex_replace(line, record, std::string("$1") + kLogStamp + "$2");
    if (end == std::string::npos) break;
    out += "\r\n";
    start = end + 2;
  }
  return out;
}

std::string log_record(const std::string& prefix, const std::string& message) {
  return prefix + kLogStamp + message;
}

bool ends_with(const std::string& path, const std::string& suffix) {
  return path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace veskorn::testing
