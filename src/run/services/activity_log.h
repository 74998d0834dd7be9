// The activity log: file 4, opened for appending when the configuration names
// one. A record is a prefix ("  " or "! "), the time text, a space, the date
// text and the message items, ended by a line end, written as one line.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

#include "files/env.h"
#include "files/list_store.h"
#include "files/text_file.h"

namespace veskorn {

// A message item: a string item, or a number item in the number format.
using LogItem = std::variant<std::string_view, std::int64_t>;

// "HH:MM:SS MM-DD-YYYY" of one clock reading rounded to the nearest second,
// in local time (as the environment tells it).
std::string log_timestamp(Env& env, const timespec& now);

class ActivityLog {
 public:
  ActivityLog(TextFiles& files, Env& env) : files_(files), env_(env) {}

  // Opens the log for appending; nothing when the name is empty. An existing
  // log is written only when it is a regular file with one link, owned by
  // root or by the owner of `configuration`; a new one is its owner's alone,
  // with the configuration's owner and group.
  void open(const std::string& name, const FileInfo& configuration);
  bool exists() const { return open_; }

  // Writes one record when the log exists.
  void record(bool marked, std::initializer_list<LogItem> message);
  // Writes a separator line (a single space, or empty) when the log exists.
  void separator(bool space);

 private:
  TextFiles& files_;
  Env& env_;
  bool open_ = false;
  // The time and date text of the last record, and the second it shows:
  // records of the same second share it rather than format it again.
  bool stamped_ = false;
  time_t stamp_second_ = 0;
  std::string stamp_;
};

}  // namespace veskorn
