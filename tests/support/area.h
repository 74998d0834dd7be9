// A small file area kept in memory and laid out on disk afresh for every run,
// and the checks that tell whether a run lost or damaged anything: lines of
// lists split by the reading rules, snapshots of a directory tree, and the
// shape of activity-log records.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace veskorn::testing {

class TempDir;

// A fresh directory for areas laid out thousands of times: in memory
// (/dev/shm) when the system offers it, else in the temporary directory.
// Removed at the end.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::unique_ptr<TempDir> fallback_;
};

// Path (relative to the area's root) to content. A path ending in "/" is an
// empty directory.
using AreaFiles = std::map<std::string, std::string>;

// Removes `root` and everything below it, then writes `files` there. When
// `root_mark` is given, each of its bytes in a file's content stands for the
// root's absolute path.
void lay_out_area(const std::string& root, const AreaFiles& files, char root_mark = '\0');

// Every regular file below `root`, relative path to content; symbolic links
// as "-> target"; directories as path + "/" with empty content.
AreaFiles snapshot(const std::string& root);

// The lines of a text by the reading rules: a line ends at CR LF, CR or LF,
// and nothing from the first end mark on is read.
std::vector<std::string> text_lines(const std::string& text);

// The folders of real description lists from public board archives: the
// project's shared corpus beside the checkout (or at its usual place), else
// the few real lists kept with the tests.
std::vector<std::string> corpus_dirs();

// The lines of `original` that none of the texts `kept` holds, counted: a
// line that the original holds twice must be there twice among them. Empty
// when nothing of the original was lost.
std::vector<std::string> lines_lost(const std::vector<std::string>& original, const std::vector<std::string>& kept);

// Activity-log shapes. A record is "  " or "! ", the time text, a space, the
// date text and " VESK ..."; a separator is " " or the empty line.
bool is_log_record(const std::string& line);
bool is_log_separator(const std::string& line);
// Whether `text` can be the start of a record cut off by a failed write.
bool is_record_start(const std::string& text);

// Checks the part of a log that a run appended: whole records and
// separators, except that one record cut off at a failure may stand at the
// end, or be followed on its line by a whole record (a successful retry).
// Returns "" when the part is sound, else what is wrong with it.
std::string check_appended_log(const std::string& appended);

// `original` less its first end mark and whatever follows it: where a run
// appends to a file that ends in an end mark.
std::string before_end_mark(const std::string& original);

}  // namespace veskorn::testing
