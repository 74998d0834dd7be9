// Helpers for the tests of the directory layer.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "files/run_error.h"

namespace veskorn::testing {

// The run error a step raises, or 0 when it raises none.
inline int dir_error_of(const std::function<void()>& step) {
  try {
    step();
  } catch (const RunError& e) {
    return e.number;
  }
  return 0;
}

// Entry names of a directory in the system's order.
inline std::vector<std::string> dir_order(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") out.push_back(name);
    }
    ::closedir(d);
  }
  return out;
}

// The first of `names` in the directory's order, or "".
inline std::string first_in_order(const std::string& dir, const std::vector<std::string>& names) {
  for (const std::string& entry : dir_order(dir)) {
    for (const std::string& n : names) {
      if (entry == n) return entry;
    }
  }
  return "";
}

// Another process at work in a directory: plain system calls.
inline void touch_outside(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd >= 0) ::close(fd);
}

}  // namespace veskorn::testing
