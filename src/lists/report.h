// What a run would do, told as it goes: the list passes, the replacement and
// the end of the run call it at each step that moves lines or decides a
// list's fate. A real run tells nobody (the base class does nothing); the
// dry run prints each step as one line of its report.
#pragma once

#include <cstdint>
#include <string_view>

namespace veskorn {

class Report {
 public:
  virtual ~Report() = default;

  // The run's own report that does nothing.
  static Report& none();

  // A list's pass begins.
  virtual void list_begins(std::string_view, bool /*master*/) {}
  // An entry that goes to the bad list, by its entry name; then its lines.
  virtual void bad_entry(std::string_view) {}
  // Without HEADINGS: the file line that goes to the bad list next cannot
  // name a file (a heading), and HEADINGS would have kept it.
  virtual void heading_to_bad() {}
  // Lines that go to the bad list outside any entry (a heading's copy, the
  // lines after a master list's last file line); then the lines.
  virtual void bad_lines() {}
  // An entry restored from the bad list, by its entry name; then its lines.
  virtual void restored_entry(std::string_view) {}
  // One line of the entry told last, as it stands.
  virtual void line(std::string_view) {}
  // A list's pass ends with its counts.
  virtual void count(std::string_view /*list*/, std::int64_t /*checked*/, std::int64_t /*found*/) {}
  // A list's replacement: done, or not and why.
  virtual void replace(std::string_view /*list*/, bool /*done*/, std::string_view /*why*/) {}
  // The run's summary, with the found count of every list.
  virtual void total(std::int64_t /*found*/) {}
  // The run ends with run error `number`; `list` is empty before the first
  // list. `words`: the file concerned, unless it is the list, and what went wrong.
  virtual void stop(int /*number*/, std::string_view /*list*/, std::string_view /*words*/) {}
  virtual void warn(std::string_view) {}
};

inline Report& Report::none() {
  static Report quiet;
  return quiet;
}

}  // namespace veskorn
