#include "lists/entry.h"

#include <limits>

#include "files/dir_ops.h"
#include "files/run_error.h"

namespace veskorn {

std::string entry_name(std::string_view line) {
  size_t space = line.find(' ');
  return std::string(space == std::string_view::npos ? line : line.substr(0, space));
}

bool entry_check(Paths& paths, const std::vector<std::string>& search_paths, std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (c == '\\' || c == '/') return false;
  }
  std::string pattern;
  for (const std::string& search_path : search_paths) {
    pattern.assign(search_path);
    pattern.append(name);
    try {
      if (dir_search(paths, pattern).size() == name.size()) return true;
    } catch (RunError& e) {
      note_about(e, search_path, Operation::kSearch);
      throw;
    }
  }
  return false;
}

namespace {
void add_one(std::int32_t& count) {
  if (count == std::numeric_limits<std::int32_t>::max()) raise_run_error(kOverflow, site(1201));
  ++count;
}
}  // namespace

void Counters::count_checked() { add_one(checked_); }

void Counters::count_found() { add_one(found_); }

void Counters::close_list() {
  checked_ = 0;
  if (found_ > std::numeric_limits<std::int32_t>::max() - overall_) raise_run_error(kOverflow, site(1202));
  overall_ += found_;
  found_ = 0;
}

}  // namespace veskorn
