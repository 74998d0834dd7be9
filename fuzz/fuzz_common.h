// What the fuzz targets share: the reading rules written out plainly, to
// hold the program's reader against, and a check that aborts (so that the
// fuzzer reports the input) when a property does not hold.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace veskorn::fuzzing {

inline void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "property failed: %s\n", what);
    std::abort();
  }
}

// Lines by the reading rules: a line ends at CR LF, CR or LF; nothing from
// the first end mark on is read. `rest` gets the bytes from that mark on.
inline std::vector<std::string> reference_lines(const std::string& text, std::string* rest = nullptr) {
  std::vector<std::string> lines;
  size_t end = text.find('\x1a');
  if (end == std::string::npos) end = text.size();
  if (rest != nullptr) *rest = text.substr(end);
  size_t i = 0;
  while (i < end) {
    size_t stop = i;
    while (stop < end && text[stop] != '\r' && text[stop] != '\n') ++stop;
    lines.push_back(text.substr(i, stop - i));
    i = stop;
    if (i < end) {
      if (text[i] == '\r' && i + 1 < end && text[i + 1] == '\n') ++i;
      ++i;
    }
  }
  return lines;
}

}  // namespace veskorn::fuzzing
