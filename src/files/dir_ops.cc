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

bool has_wildcard_char(std::string_view name) { return name.find_first_of("*?") != std::string_view::npos; }

}  // namespace

std::string dir_search(Paths& paths, std::string_view pattern) {
  if (pattern.empty()) return "";
  std::string storage;
  std::string_view pat = with_every_file(pattern, &storage);
  std::string last;
  Paths::MissingDir missing;
  const DirIndex* idx = paths.search_dir(pat, &last, &missing);
  if (idx == nullptr) {
    if (paths.mounts().not_mounted(missing.existing, missing.tail)) raise_run_error(kDiskNotReady);
    raise_run_error(kPathNotFound);
  }
  if (idx->entries().empty() && paths.mounts().not_mounted(idx->dir(), "")) raise_run_error(kDiskNotReady);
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

void delete_files(Paths& paths, std::string_view pattern) {
  if (pattern.empty()) raise_run_error(kIllegalCall);
  std::string storage;
  std::string_view pat = with_every_file(pattern, &storage);
  std::string last;
  Paths::MissingDir missing;
  const DirIndex* idx = paths.search_dir(pat, &last, &missing);
  if (idx == nullptr) raise_run_error(kPathNotFound);
  const std::string dir = idx->dir();

  std::vector<std::string> doomed;
  if (!matches_nothing(last)) {
    if (has_wildcards(last)) {
      for (const DirIndex::Entry& e : idx->entries()) {
        if (wildcard_match(last, e.name) && idx->is_normal(e)) doomed.push_back(e.name);
      }
    } else {
      // A plain name is one file, found as every other name is: the exact
      // name, else its first match ignoring case. "AREA1.DIR" never takes
      // "area1.dir" with it.
      const DirIndex::Entry* e = idx->exact(last);
      if (e == nullptr) e = idx->first_ignoring_case(last);
      if (e != nullptr && idx->is_normal(*e)) doomed.push_back(e->name);
    }
  }
  if (doomed.empty()) raise_run_error(kFileNotFound);

  Env& env = paths.env();
  bool deleted = false;
  for (const std::string& name : doomed) {
    std::string path = join_path(dir, name);
    FileInfo info;
    int r = env.stat(path, &info);
    if (r == 0 && S_ISREG(info.mode) && (info.mode & S_IWUSR) == 0) r = -EACCES;  // read-only, also for root
    if (r == 0) r = env.unlink(path);
    if (r < 0) {
      if (deleted) paths.changed(dir);
      raise_errno(r);
    }
    deleted = true;
  }
  paths.changed(dir);
}

void rename_file(Paths& paths, std::string_view from, std::string_view to) {
  if (has_wildcard_char(from) || has_wildcard_char(to)) raise_run_error(kBadFileName);
  Env& env = paths.env();

  // The existence test: whatever stops it, the file is not there.
  Resolved old_name;
  try {
    old_name = paths.resolve(from);
  } catch (const RunError&) {
    raise_run_error(kFileNotFound);
  }
  FileInfo info;
  if (!old_name.exists || env.stat(old_name.path(), &info) < 0 || !S_ISREG(info.mode)) {
    raise_run_error(kFileNotFound);
  }

  Resolved new_name = paths.resolve(to);
  if (new_name.last.empty()) raise_run_error(kBadFileName);  // names a directory, no file
  if (new_name.exists) raise_run_error(kFileExists);          // in any letter case

  int r = env.rename(old_name.path(), new_name.path());
  if (r < 0) {
    switch (-r) {
      case EACCES:
      case EPERM:
      case EEXIST:
      case ENOTEMPTY: raise_run_error(kFileExists);
      case EXDEV: raise_run_error(kRenameAcrossDisks);
      case ENOENT:
        // Something vanished since the names were resolved.
        if (env.stat(new_name.dir, &info) < 0) raise_run_error(kPathNotFound);
        raise_run_error(kFileNotFound);
      default: raise_errno(r);
    }
  }
  paths.changed(old_name.dir);
  paths.changed(new_name.dir);
}

}  // namespace veskorn
