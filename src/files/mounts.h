// Media that is not mounted: a search directory that is empty or missing and
// lies at or below a mount point of /etc/fstab on which nothing is mounted now
// is a drive that is not ready (run error 71), as an empty CD-ROM drive was.
// Without this, an unmounted mount point looks like an empty directory, every
// listed file on it looks missing, and every list is emptied into its bad list.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "files/env.h"

namespace veskorn {

class Mounts {
 public:
  explicit Mounts(Env& env);

  // Whether the directory `existing` (an existing Linux directory, open as
  // `existing_dir`, or -1 when it is known by its name alone) followed by
  // the missing components `tail` ("" when the directory itself exists) lies
  // at or below the longest fstab mount point and nothing is mounted there.
  // The tables are read on the first call; when either cannot be read the
  // answer is always false.
  bool not_mounted(int existing_dir, const std::string& existing, const std::string& tail);

 private:
  void load();

  Env& env_;
  bool loaded_ = false;
  bool usable_ = false;
  std::vector<std::string> fstab_points_;  // links resolved
  std::vector<std::string> mounted_;       // from mountinfo
  std::unordered_map<std::string, bool> verdicts_;
};

}  // namespace veskorn
