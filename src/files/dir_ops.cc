#include "files/dir_ops.h"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "files/byte_words.h"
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

}  // namespace

SearchName::SearchName(std::string_view name) : text(name) {
  // The separators, wildcards and 0x00 bytes of the name in one pass, eight
  // bytes at a time (the last eight overlapping what came before). No
  // directory entry has a name that is empty, longer than kLongestName or
  // holds a 0x00 byte: such a name matches nothing.
  const char* p = name.data();
  const size_t n = name.size();
  uint64_t separators = 0, wildcards = 0, zeros = 0;
  const auto scan = [&](uint64_t word, uint64_t valid) {
    separators |= (bytes_equal(word, '\\') | bytes_equal(word, '/')) & valid;
    wildcards |= (bytes_equal(word, '*') | bytes_equal(word, '?')) & valid;
    zeros |= zero_bytes(word) & valid;
  };
  if (n >= 8) {
    for (size_t i = 0; i + 8 < n; i += 8) scan(load8(p + i), ~uint64_t{0});
    scan(load8(p + n - 8), ~uint64_t{0});
  } else {
    // Only the name's own bytes: the word is zero beyond them.
    scan(load_up_to8(p, n), (uint64_t{1} << (8 * n)) - 1);
  }
  separator = separators != 0;
  wild = wildcards != 0;
  nothing = n == 0 || n > kLongestName || zeros != 0;
  if (!wild && !nothing) hash = DirIndex::hash_of(name);
}

namespace {

// The search of one name in the directory that a pattern's directory part
// led to (`idx`), or where that walk stopped (`missing`, when idx is nullptr).
const std::string* dir_search(Paths& paths, const DirIndex* idx, const Paths::MissingDir& missing,
                              const SearchName& last) {
  if (idx == nullptr) {
    const int existing = missing.existing_at ? missing.existing_at->get() : -1;
    if (paths.mounts().not_mounted(existing, missing.existing, missing.tail)) raise_run_error(kDiskNotReady, site(501));
    raise_run_error(kPathNotFound, site(502));
  }
  if (idx->entries().empty() && paths.mounts().not_mounted(idx->dir_fd(), idx->dir(), "")) raise_run_error(kDiskNotReady, site(503));
  if (last.nothing) return nullptr;
  if (!last.wild) return normal_file_named(*idx, last);
  for (const DirIndex::Entry& e : idx->entries()) {
    if (wildcard_match(last.text, e.name) && idx->is_normal(e)) return &e.name;
  }
  return nullptr;
}

}  // namespace

std::string dir_search(Paths& paths, std::string_view pattern) {
  if (pattern.empty()) return "";
  std::string storage;
  std::string_view pat = with_every_file(pattern, &storage);
  std::string last;
  Paths::MissingDir missing;
  const DirIndex* idx = paths.search_dir(pat, &last, &missing);
  const std::string* found = dir_search(paths, idx, missing, SearchName(last));
  return found == nullptr ? std::string() : *found;
}

const std::string* dir_search_probed(Paths& paths, std::string_view dir_name, Paths::DirHandle* handle,
                                     const SearchName& name, std::int64_t* now_ns) {
  Paths::MissingDir missing;
  const DirIndex* idx = paths.probe_dir(dir_name, handle, &missing, now_ns);
  return dir_search(paths, idx, missing, name);
}

}  // namespace veskorn
