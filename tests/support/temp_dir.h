// Real files in a fresh temporary directory, removed at the end of the test.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace veskorn::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  // Writes a file (creating directories on the way) and returns its path.
  std::string write(const std::string& name, const std::string& content) const;
  std::string mkdir(const std::string& name) const;
  bool exists(const std::string& name) const;
  std::string read(const std::string& name) const;
  // Names in the directory, sorted; `dir` relative to the temp dir ("" for it).
  std::vector<std::string> list(const std::string& dir = "") const;

 private:
  std::string path_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);
// The inode of the file `path` names (links followed), 0 when there is none.
ino_t inode_of(const std::string& path);

// Result of running a program to its end.
struct RunResult {
  int status = -1;     // exit status, or 128 + signal
  std::string out;     // standard output
  std::string err;     // standard error
};
// Runs `argv` in directory `cwd` with no controlling terminal (setsid) and
// standard input from /dev/null.
RunResult run_program(const std::vector<std::string>& argv, const std::string& cwd);

}  // namespace veskorn::testing
