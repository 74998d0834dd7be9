#include "files/dir_index.h"

#include <dirent.h>
#include <sys/stat.h>

#include <fcntl.h>

#include "files/safe_path.h"

namespace veskorn {

uint32_t DirIndex::folded_hash(std::string_view name) {
  // The folded name eight bytes at a time, the last eight overlapping what
  // came before; its length counts too.
  const char* p = name.data();
  const size_t n = name.size();
  uint64_t h = 0x9E3779B97F4A7C15ull * (n + 1);
  const auto mix = [&h](uint64_t word) {
    h = (h ^ fold8(word)) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
  };
  if (n > 8) {
    for (size_t i = 0; i + 8 < n; i += 8) mix(load8(p + i));
    mix(load8(p + n - 8));
  } else {
    mix(load_up_to8(p, n));
  }
  h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
  return static_cast<uint32_t>(h ^ (h >> 32));
}

DirIndex::DirIndex(Env& env, std::string dir, int dir_fd, std::vector<DirEntry> listing)
    : env_(env), dir_(std::move(dir)), dir_fd_(dir_fd) {
  entries_.reserve(listing.size());
  for (DirEntry& d : listing) entries_.push_back(Entry{std::move(d.name), d.type});
  next_.assign(entries_.size(), kNone);
  size_t capacity = 8;
  while (capacity < 2 * entries_.size()) capacity *= 2;
  slots_.assign(capacity, Slot{});
  const size_t mask = capacity - 1;
  // Walk backwards so that each new head is the earliest entry of its name.
  for (size_t i = entries_.size(); i-- > 0;) {
    const std::string& name = entries_[i].name;
    const uint32_t h = folded_hash(name);
    for (size_t s = h & mask;; s = (s + 1) & mask) {
      Slot& slot = slots_[s];
      if (slot.first == kNone) {
        slot = Slot{h, static_cast<uint32_t>(i)};
        break;
      }
      if (slot.hash == h && equal_ignoring_case(entries_[slot.first].name, name)) {
        next_[i] = slot.first;
        slot.first = static_cast<uint32_t>(i);
        break;
      }
    }
  }
}

uint32_t DirIndex::find_first(std::string_view name, uint32_t h) const {
  const size_t mask = slots_.size() - 1;
  for (size_t s = h & mask;; s = (s + 1) & mask) {
    const Slot& slot = slots_[s];
    if (slot.first == kNone) return kNone;
    if (slot.hash == h && equal_ignoring_case(entries_[slot.first].name, name)) return slot.first;
  }
}

const DirIndex::Entry* DirIndex::exact(std::string_view name) const {
  for (uint32_t i = find_first(name); i != kNone; i = next_[i]) {
    if (entries_[i].name == name) return &entries_[i];
  }
  return nullptr;
}

const DirIndex::Entry* DirIndex::first_ignoring_case(std::string_view name) const {
  uint32_t i = find_first(name);
  return i == kNone ? nullptr : &entries_[i];
}

const DirIndex::Entry* DirIndex::first_normal_ignoring_case(std::string_view name, uint32_t hash) const {
  // find_first(), written out here: this runs for every probe.
  const size_t mask = slots_.size() - 1;
  for (size_t s = hash & mask;; s = (s + 1) & mask) {
    const Slot& slot = slots_[s];
    if (slot.first == kNone) return nullptr;
    if (slot.hash != hash || !equal_ignoring_case(entries_[slot.first].name, name)) continue;
    for (uint32_t i = slot.first; i != kNone; i = next_[i]) {
      if (is_normal(entries_[i])) return &entries_[i];
    }
    return nullptr;
  }
}

bool DirIndex::learn_normal(const Entry& e) const {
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
        FileInfo entry, target;
        if (entry_info(env_, dir_fd_, e.name, &entry) != 0) break;
        if (!S_ISLNK(entry.mode)) {
          normal = S_ISREG(entry.mode);
          break;
        }
        const int fd = env_.open_at(dir_fd_, e.name, O_PATH, 0);
        if (fd < 0) break;
        const bool seen = env_.fstat(fd, &target) == 0;
        env_.close(fd);
        normal = seen && S_ISREG(target.mode) &&
                 may_follow(entry, nullptr, &target, env_.effective_uid(), LinkTrust::kAmongFiles);
        break;
      }
      default: break;  // directories, devices, FIFOs, sockets
    }
  }
  e.normal = normal ? 1 : 0;
  return normal;
}

}  // namespace veskorn
