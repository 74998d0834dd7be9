// The dry run's report on standard output: one item a line, each ending in
// LF, bytes as they stand, control bytes as their glyphs when standard
// output is a terminal. Written in blocks, so that it holds at most one block.
#pragma once

#include <cstdint>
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
  void bad_lines() override;
  void restored_entry(std::string_view name) override;
  void line(std::string_view text) override;
  void count(std::string_view list, std::int64_t checked, std::int64_t found) override;
  void replace(std::string_view list, bool done, std::string_view why) override;
  void stop(int number, std::string_view list) override;
  void warn(std::string_view text) override;

  // What the passes counted, list by list, for the warnings.
  struct ListCount {
    std::string list;
    std::int64_t checked;
    std::int64_t found;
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
};

}  // namespace veskorn
