#include "files/dir_ops.h"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "files/mounts.h"
#include "files/run_error.h"
#include "files/wildcard.h"

namespace veskorn {
namespace {

constexpr size_t kLongestName = 255;

// A pattern ending in a drive or a directory stands for every file there.
// `storage` holds the longer pattern when one is needed.
std::string_view with_every_file(std::string_view pattern, std::string* storage) {
  if (pattern.empty() || (pattern.back() != ':' && !is_separator(pattern.back()))) return pattern;
  storage->assign(pattern);
  storage->append("*.*");
  return *storage;
}

// No directory entry can have such a name: the part matches nothing.
bool matches_nothing(const std::string& last) {
  return last.empty() || last.size() > kLongestName || last.find('\0') != std::string::npos;
}


}  // namespace

std::string dir_search(Paths& paths, std::string_view pattern) {
  if (pattern.empty()) return "";
  std::string storage;
  std::string_view pat = with_every_file(pattern, &storage);
  std::string last;
  Paths::MissingDir missing;
  const DirIndex* idx = paths.search_dir(pat, &last, &missing);
  if (idx == nullptr) {
    if (paths.mounts().not_mounted(missing.existing, missing.tail)) raise_run_error(kDiskNotReady, site(501));
    raise_run_error(kPathNotFound, site(502));
  }
  if (idx->entries().empty() && paths.mounts().not_mounted(idx->dir(), "")) raise_run_error(kDiskNotReady, site(503));
  if (matches_nothing(last)) return "";
  if (!has_wildcards(last)) {
    const DirIndex::Entry* e = idx->first_normal_ignoring_case(last);
    return e == nullptr ? std::string() : e->name;
  }
  for (const DirIndex::Entry& e : idx->entries()) {
    if (wildcard_match(last, e.name) && idx->is_normal(e)) return e.name;
  }
  return "";
}

}  // namespace veskorn
