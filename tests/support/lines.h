// The lines of a list or a log as the tests write and compare them, the
// joining of two runs of lines into one, and runs of continuation lines.
#pragma once

#include <string>
#include <vector>

namespace veskorn::testing {

using Lines = std::vector<std::string>;

inline Lines operator+(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// n continuation lines " <tag> 1" ... " <tag> n".
inline Lines continuation(int n, const std::string& tag) {
  Lines lines;
  for (int i = 1; i <= n; ++i) lines.push_back(" " + tag + " " + std::to_string(i));
  return lines;
}

}  // namespace veskorn::testing
