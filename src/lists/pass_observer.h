// What a list pass tells as it goes, for whoever shows its progress
// (progress_screen.h). Each call does nothing unless overridden; the rules
// of a pass say what happened, and never how it is shown.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace veskorn {

class PassObserver {
 public:
  virtual ~PassObserver() = default;

  // A list is named, before anything of it is opened.
  virtual void list_begins(std::string_view /*list*/) {}
  // An attempt to open its files begins (the FMS pass may retry).
  virtual void open_attempt() {}
  // The list itself is open; its good and bad lists are opened next.
  virtual void list_opened(std::string_view /*list*/) {}
  // Its three files are open, and its lines come next.
  virtual void files_opened() {}

  // The FMS pass: a file line begins an entry, before its check.
  virtual void entry_begins() {}
  // Its entry is checked: its name, and the list's count of checked lines.
  virtual void entry_checked(std::string_view /*name*/, std::int64_t /*checked*/) {}
  // Its file is missing.
  virtual void entry_missing(std::string_view /*name*/) {}

  // The master pass: an entry group went to the good list, its lines in
  // list order.
  virtual void group_kept(const std::string* /*lines*/, int /*size*/) {}
  // The FMS pass: a line is about to go to its list, and has gone.
  virtual void line_routing() {}
  virtual void line_routed(std::string_view /*line*/) {}
};

}  // namespace veskorn
