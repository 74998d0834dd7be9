/*
 * Turns what happens to the lists into report lines gathered in one buffer, which goes to standard
 * output once it reaches the block size, on a flush and at destruction. Starting a list resets its
 * tallies, the events for bad, heading and restored entries raise them, and the list's count
 * copies them into the record that the warnings read later. So the count has to come after a
 * list's other events and before the next list begins. The sum of checked lines runs on across
 * lists until the total is reported.
 */
#include "run/dry_report.h"

#include "console/terminal.h"

namespace veskorn {

namespace {
constexpr size_t kBlock = 64 * 1024;
}

DryReport::DryReport(Env& env) : env_(env), terminal_(env.stdout_is_terminal()) {}

DryReport::~DryReport() { flush(); }

void DryReport::item(std::string_view head, std::string_view text) {
  held_.append(head);
  if (terminal_) {
    append_glyphs(held_, text, Glyphs::kEveryByte);
  } else {
    held_.append(text);
  }
  held_.push_back('\n');
  if (held_.size() >= kBlock) flush();
}

void DryReport::flush() {
  if (held_.empty()) return;
  env_.write_stdout(held_);
  held_.clear();
}

std::string DryReport::value(std::string_view text) {
  // Empty text stays bare, and the test for it keeps `front` and `back` from being called on
  // nothing.
  bool quoted = !text.empty() && (text.front() == ' ' || text.back() == ' ');
  for (unsigned char c : text) quoted = quoted || is_control_byte(c);
  if (!quoted) return std::string(text);
  std::string out(1, '"');
  out.append(text).push_back('"');
  return out;
}

void DryReport::list_begins(std::string_view list, bool master) {
  lost_ = 0;
  restored_ = 0;
  headings_ = 0;
  item("LIST ", value(list) + (master ? " MASTER" : " FMS"));
}

void DryReport::bad_entry(std::string_view name) {
  ++lost_;
  item("BAD ", name);
}

void DryReport::heading_to_bad() { ++headings_; }

void DryReport::bad_lines() { item("BAD -", ""); }

void DryReport::restored_entry(std::string_view name) {
  ++restored_;
  item("RESTORE ", name);
}

void DryReport::line(std::string_view text) { item("| ", text); }

void DryReport::count(std::string_view list, std::int64_t checked, std::int64_t found) {
  item("COUNT ", std::to_string(checked) + " " + std::to_string(found));
  // With 10 checked, 2 of them restored, the record holds 8 file lines, while the COUNT line and
  // the running sum keep 10.
  counts_.push_back(ListCount{std::string(list), checked - restored_, lost_, headings_});
  checked_ += checked;
}

void DryReport::replace(std::string_view list, bool done, std::string_view why) {
  item("REPLACE ", value(list) + (done ? " yes" : " no " + std::string(why)));
}

void DryReport::total(std::int64_t found) { item("TOTAL ", std::to_string(checked_) + " " + std::to_string(found)); }

void DryReport::stop(int number, std::string_view list, std::string_view words) {
  std::string text = std::to_string(number) + " " + (list.empty() ? std::string("-") : value(list));
  if (!words.empty()) text += ": " + std::string(words);
  item("STOP ", text);
}

void DryReport::warn(std::string_view text) {
  // One line a warning: a list counted by each of its entries is warned of once.
  if (!warned_.insert(std::string(text)).second) return;
  item("WARN ", text);
}

}  // namespace veskorn
