// The lines of a list or a log as the tests write and compare them, and the
// joining of two runs of lines into one.
#pragma once

#include <string>
#include <vector>

namespace veskorn::testing {

using Lines = std::vector<std::string>;

inline Lines operator+(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace veskorn::testing
