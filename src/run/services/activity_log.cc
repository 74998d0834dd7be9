/*
 * Writes the activity log through the shared TextFiles under the handle kLogFile. Until open() has
 * succeeded, records and separators do nothing, so callers need not ask whether a log is
 * configured.
 */
#include "run/services/activity_log.h"

#include <cstdio>
#include <ctime>

namespace veskorn {

namespace {
// One reading, rounded as a whole: the date can never disagree with the time.
time_t rounded_second(const timespec& now) { return now.tv_sec + (now.tv_nsec >= 500'000'000 ? 1 : 0); }
}  // namespace

// Rounding comes before the split into fields, so 23:59:59.6 becomes 00:00:00 of the next day.
std::string log_timestamp(Env& env, const timespec& now) {
  time_t seconds = rounded_second(now);
  struct tm local;
  env.local_time(seconds, &local);
  char text[64];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d %02d-%02d-%04d", local.tm_hour, local.tm_min,
                local.tm_sec, local.tm_mon + 1, local.tm_mday, local.tm_year + 1900);
  return text;
}

void ActivityLog::open(const std::string& name, const FileInfo& configuration) {
  if (name.empty()) return;
  ListStore(files_).open_log(name, configuration);
  // Set last: if opening the log raises an error, later records still do nothing.
  open_ = true;
}

void ActivityLog::record(bool marked, std::initializer_list<LogItem> message) {
  if (!open_) return;
  const timespec now = env_.now();
  // Compares rounded seconds, as the text shows them: 10.6 and 11.4 both count as 11 and share one
  // stamp.
  if (!stamped_ || rounded_second(now) != stamp_second_) {
    stamp_ = log_timestamp(env_, now);
    stamp_second_ = rounded_second(now);
    stamped_ = true;
  }
  const std::string& stamp = stamp_;
  files_.write(kLogFile, marked ? "! " : "  ");
  // Relies on the fixed layout of log_timestamp: characters 0 to 7 are the time, 8 is a space and
  // the date starts at 9.
  files_.write(kLogFile, std::string_view(stamp).substr(0, 8));
  files_.write(kLogFile, " ");
  files_.write(kLogFile, std::string_view(stamp).substr(9));
  for (const LogItem& item : message) {
    if (const auto* text = std::get_if<std::string_view>(&item)) {
      files_.write(kLogFile, *text);
    } else {
      files_.write_number(kLogFile, std::get<std::int64_t>(item));
    }
  }
  files_.end_line(kLogFile);
}

void ActivityLog::separator(bool space) {
  if (!open_) return;
  if (space) files_.write(kLogFile, " ");
  files_.end_line(kLogFile);
}

}  // namespace veskorn
