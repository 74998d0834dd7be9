#include "files/dir_index.h"

#include <dirent.h>
#include <sys/stat.h>

#include "files/paths.h"

namespace veskorn {
namespace {

inline unsigned char fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

}  // namespace

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (fold(static_cast<unsigned char>(a[i])) != fold(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

size_t DirIndex::FoldedHash::operator()(std::string_view s) const {
  // FNV-1a over the folded bytes.
  uint64_t h = 14695981039346656037ull;
  for (char c : s) {
    h ^= fold(static_cast<unsigned char>(c));
    h *= 1099511628211ull;
  }
  return static_cast<size_t>(h);
}

DirIndex::DirIndex(Env& env, std::string dir, std::vector<DirEntry> listing)
    : env_(env), dir_(std::move(dir)) {
  entries_.reserve(listing.size());
  for (DirEntry& d : listing) entries_.push_back(Entry{std::move(d.name), d.type});
  next_.assign(entries_.size(), kNone);
  by_folded_.reserve(entries_.size());
  // Walk backwards so that each new head is the earliest entry of its name.
  for (size_t i = entries_.size(); i-- > 0;) {
    auto [it, fresh] = by_folded_.try_emplace(std::string_view(entries_[i].name), static_cast<uint32_t>(i));
    if (!fresh) {
      next_[i] = it->second;
      it->second = static_cast<uint32_t>(i);
      // Keep the key viewing the head's own name (any equal name would do).
    }
  }
}

const DirIndex::Entry* DirIndex::exact(std::string_view name) const {
  auto it = by_folded_.find(name);
  if (it == by_folded_.end()) return nullptr;
  for (uint32_t i = it->second; i != kNone; i = next_[i]) {
    if (entries_[i].name == name) return &entries_[i];
  }
  return nullptr;
}

const DirIndex::Entry* DirIndex::first_ignoring_case(std::string_view name) const {
  auto it = by_folded_.find(name);
  return it == by_folded_.end() ? nullptr : &entries_[it->second];
}

const DirIndex::Entry* DirIndex::first_normal_ignoring_case(std::string_view name) const {
  auto it = by_folded_.find(name);
  if (it == by_folded_.end()) return nullptr;
  for (uint32_t i = it->second; i != kNone; i = next_[i]) {
    if (is_normal(entries_[i])) return &entries_[i];
  }
  return nullptr;
}

bool DirIndex::is_normal(const Entry& e) const {
  if (e.normal >= 0) return e.normal == 1;
  bool normal = false;
  if (!e.name.empty() && e.name[0] != '.') {
    switch (e.type) {
      case DT_REG: normal = true; break;
      case DT_LNK:
      case DT_UNKNOWN: {
        // Learn the kind, and follow a link, once; a dangling link or one to
        // anything but a regular file is no normal file. Nor is a link whose
        // owner is neither root nor the owner of the file it names: planted in
        // an upload directory, it would tell a board user whether somebody
        // else's private file exists.
        const std::string path = join_path(dir_, e.name);
        FileInfo entry, target;
        if (env_.lstat(path, &entry) != 0) break;
        if (!S_ISLNK(entry.mode)) {
          normal = S_ISREG(entry.mode);
          break;
        }
        normal = env_.stat(path, &target) == 0 && S_ISREG(target.mode) &&
                 (entry.uid == 0 || entry.uid == target.uid);
        break;
      }
      default: break;  // directories, devices, FIFOs, sockets
    }
  }
  e.normal = normal ? 1 : 0;
  return normal;
}

}  // namespace veskorn
