// The line reader, the writer and the append rule against arbitrary bytes:
// every line comes out as the reading rules cut it (run error 15 exactly
// where a line grows past the longest text); lines written back read the
// same; appending starts at the first end mark of the last 256 bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "files/paths.h"
#include "files/run_error.h"
#include "files/text_file.h"
#include "fuzz_common.h"
#include "support/memory_env.h"

using namespace veskorn;
using veskorn::fuzzing::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::string rest;
  const std::vector<std::string> expected = fuzzing::reference_lines(input, &rest);

  testing::MemoryEnv env;
  env.files["IN"] = input;
  Paths paths(env);
  TextFiles files(paths);
  files.open(OpenMode::kInput, 1, "IN");
  std::vector<std::string> got;
  bool too_long = false;
  try {
    while (!files.at_end(1)) got.push_back(files.read_line(1));
  } catch (const RunError& e) {
    require(e.number == kTextTooLong, "the only run error of reading is 15");
    too_long = true;
  }
  // The reader stops at the first line that is too long, having returned
  // every line before it.
  size_t first_long = expected.size();
  for (size_t i = 0; i < expected.size(); ++i) {
    if (expected[i].size() > kLongestText) {
      first_long = i;
      break;
    }
  }
  require(too_long == (first_long < expected.size()), "15 exactly for a line past the longest text");
  require(got.size() == std::min(first_long, expected.size()), "as many lines as the rules give");
  for (size_t i = 0; i < got.size(); ++i) require(got[i] == expected[i], "each line as the rules cut it");
  if (too_long) return 0;

  // Written back with the bytes after the end mark, the lines read the same
  // and the tail is kept byte for byte.
  files.open(OpenMode::kOutput, 2, "OUT");
  for (const std::string& line : got) {
    files.write(2, line);
    files.end_line(2);
  }
  files.copy_rest_after_end_mark(1, 2);
  files.close_all();
  std::string out_rest;
  const std::vector<std::string> again = fuzzing::reference_lines(env.files["OUT"], &out_rest);
  require(again == got, "written lines read back the same");
  require(out_rest == rest, "the bytes from the end mark on are kept");

  // Appending one character: it overwrites the first end mark of the last
  // 256 bytes, or follows the end of the file; after an unfinished last
  // line it comes on a line of its own.
  env.files["LOG"] = input;
  files.open(OpenMode::kAppend, 4, "LOG");
  files.write(4, "x");
  files.close_all();
  std::string want = input;
  size_t from = input.size() > 256 ? input.size() - 256 : 0;
  size_t mark = input.find('\x1a', from);
  const size_t at = mark == std::string::npos ? input.size() : mark;
  const bool unfinished = at > 0 && input[at - 1] != '\n' && input[at - 1] != '\r';
  const std::string item = unfinished ? "\r\nx" : "x";
  want.replace(at, std::min(item.size(), input.size() - at), item);
  require(env.files["LOG"] == want, "appending starts at the end mark of the last 256 bytes");
  return 0;
}
