// The dry run's report on standard output: one item a line, each ending in
// LF, bytes as they stand, or every byte as its screen glyph when standard
// output is a terminal (so that no byte of a list, a name or the
// configuration acts on it, and a code page 437 list reads as on the
// screen). Written in blocks, so that it holds at most one block.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "files/env.h"
#include "lists/report.h"

namespace veskorn {

class DryReport final : public Report {
 public:
  explicit DryReport(Env& env);
  ~DryReport() override;

  void list_begins(std::string_view list, bool master) override;
  void bad_entry(std::string_view name) override;
  void heading_to_bad() override;
  void bad_lines() override;
  void restored_entry(std::string_view name) override;
  void line(std::string_view text) override;
  void count(std::string_view list, std::int64_t checked, std::int64_t found) override;
  void replace(std::string_view list, bool done, std::string_view why) override;
  void total(std::int64_t found) override;
  void stop(int number, std::string_view list, std::string_view words) override;
  void warn(std::string_view text) override;

  // A configured value or name as the report shows it: between double quotes
  // when it begins or ends with a space or holds a control byte, so that
  // what is easily missed is seen.
  static std::string value(std::string_view text);

  // What the passes counted, list by list, for the warnings: the file lines
  // the list held (restored entries are not the list's own, though counted
  // as checked) and the entries of them that would go to the bad list.
  struct ListCount {
    std::string list;
    std::int64_t file_lines;
    std::int64_t lost;
    std::int64_t headings;  // of the lost: file lines that HEADINGS would keep
  };
  const std::vector<ListCount>& counts() const { return counts_; }

  // Writes what is held back.
  void flush();

 private:
  void item(std::string_view head, std::string_view text);

  Env& env_;
  const bool terminal_;
  std::string held_;
  std::vector<ListCount> counts_;
  std::set<std::string> warned_;
  std::int64_t lost_ = 0;      // bad entries of the list at hand
  std::int64_t restored_ = 0;  // restored entries of the list at hand
  std::int64_t headings_ = 0;  // heading lines of the list at hand sent to its bad list
  std::int64_t checked_ = 0;   // file lines checked in every list so far
};

}  // namespace veskorn
