// A whole run in memory on a list of arbitrary bytes, as a master list or as
// an FMS list (the first byte chooses): the run ends normally or with a run
// error, and no line of the list is lost: each is in the list put in place
// or in its bad list, and the bytes from an end mark on stay at the end of
// the list. With RESTORE (a bit of the first byte) the bad list holds the
// same bytes: in append mode none of its lines is lost either.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "run/run.h"
#include "support/memory_env.h"

using namespace veskorn;
using veskorn::fuzzing::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool fms = (data[0] & 1) != 0;
  const bool append = (data[0] & 2) != 0;
  const bool restore = (data[0] & 4) != 0;
  const bool headings = (data[0] & 8) != 0;
  const bool any_loss = (data[0] & 16) != 0;
  const std::string list(reinterpret_cast<const char*>(data) + 1, size - 1);

  testing::MemoryEnv env;
  env.files["VESKORN.CFG"] = std::string(fms ? "FM=AREA\r\n" : "MS=AREA\r\n") + "DI=./\r\n" +
                             (append ? "APPEND\r\n" : "OVERWRITE\r\n") + "QUIET\r\nLOG=RUN.LOG\r\n" +
                             (restore ? "RESTORE\r\n" : "") + (headings ? "HEADINGS\r\n" : "") +
                             (any_loss ? "LOSS=100\r\n" : "");
  env.files["AREA.DIR"] = list;
  const std::string old_bad = restore ? list : "OLD.ZIP  from before\r\n";
  env.files["AREA.BAD"] = old_bad;
  env.files["A.ZIP"] = "x";
  env.files["b.zip"] = "x";
  char arg0[] = "veskorn";
  char* argv[] = {arg0, nullptr};
  const int status = run_program(env, 1, argv);

  std::string rest;
  const std::vector<std::string> lines = fuzzing::reference_lines(list, &rest);
  bool too_long = false;
  for (const std::string& l : lines) too_long = too_long || l.size() > 32750;
  // A run over a list of lines that can be read ends normally; a master
  // list may also hold an entry group longer than 20 lines (run error 9).
  // Unless any loss is allowed, one that loses most of its lines is kept (79).
  if (!too_long) {
    require(status == 0 || (!fms && status == 9) || (!any_loss && status == 79), "a readable list is cleaned");
  }
  if (status != 0) {
    require(env.files["AREA.DIR"] == list, "a stopped run leaves the list as it was");
    return 0;
  }
  std::set<std::string> kept;
  std::string now_rest;
  for (const std::string& l : fuzzing::reference_lines(env.files["AREA.DIR"], &now_rest)) kept.insert(l);
  for (const std::string& l : fuzzing::reference_lines(env.files["AREA.BAD"])) kept.insert(l);
  for (const std::string& l : lines) require(kept.count(l) == 1, "no line lost");
  if (restore && append) {
    for (const std::string& l : fuzzing::reference_lines(old_bad)) require(kept.count(l) == 1, "no bad-list line lost");
  }
  require(now_rest == rest, "the bytes from the end mark on end the list put in place");
  return 0;
}
