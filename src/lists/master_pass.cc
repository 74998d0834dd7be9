#include "lists/master_pass.h"

#include <array>
#include <string>

#include "files/run_error.h"
#include "lists/list_pass.h"
#include "lists/progress_screen.h"

namespace veskorn {

namespace {

// Continuation lines wait for the file line after them; the group goes whole
// where that file line's check sends it.
class MasterRouting final : public ListRouting {
 public:
  // The file numbers are closed before the list is named.
  void before_naming(ListFiles& list) override { list.close_numbers(); }

  void tell_begins(Report& report, std::string_view list) override { report.list_begins(list, true); }

  void open(ListFiles& list, Recovery& recovery, PassObserver&) override {
    recovery.designate(RecoveryPoint::kStopper);
    list.open();
  }

  void log_processing(ActivityLog& log, const std::string& list) override {
    log.record(true, {" VESK processing ", list});
  }

  EntryGroups& bad_list_groups() override { return bad_list_groups_; }

  void begin_lines() override { groups_.restart(); }

  void route(ListRoutes& to, std::string& line) override {
    if (!line.empty() && line[0] == '\\' && !to.headings) {
      to.report.bad_lines();
      to.bad.put(line);
    }
    const EntryGroups::Step step = groups_.next(line);
    if (!groups_.fits()) raise_run_error_in(kOutOfRange, Operation::kEntryGroup, site(1301));
    const int size = groups_.size();
    // The group's slots and the reader trade their buffers rather than each
    // line taking a new one.
    group_[size - 1].swap(line);
    if (!step.closes) return;
    if (check_file_line(to, group_[size - 1]) != Route::kMissing) {
      for (int k = 0; k < size; ++k) to.good.put(group_[k]);
      to.observer.group_kept(group_.data(), size);
    } else {
      to.report.bad_entry(entry_name(group_[size - 1]));
      for (int k = 0; k < size; ++k) to.bad.put(group_[k]);
    }
  }

  // Continuation lines that no file line followed have no entry to go with:
  // the bad list keeps them, so the list put in place does not lose them
  // silently; with HEADINGS they stay at the end of the list.
  void finish(ListRoutes& to) override {
    const int waiting = groups_.waiting();
    if (to.headings) {
      for (int k = 0; k < waiting; ++k) to.good.put(group_[k]);
      return;
    }
    if (waiting > 0) to.report.bad_lines();
    for (int k = 0; k < waiting; ++k) to.bad.put(group_[k]);
  }

  void log_counts(ActivityLog& log, const std::string& list, std::int64_t checked, std::int64_t found) override {
    log.record(false, {" VESK Processed ", checked, " in ", list});
    log.record(false, {" VESK Found ", found, " valid files."});
    log.separator(true);
  }

 private:
  GroupsBeforeFileLine groups_;
  GroupsBeforeFileLine bad_list_groups_;
  std::array<std::string, kEntryGroupSize> group_;
};

}  // namespace

void master_list_pass(RunContext& run) {
  MasterRouting rule;
  MasterScreen screen(run.screen, run.config.quiet_mode);
  list_pass(run, run.config.master_paths, rule, screen);
}

}  // namespace veskorn
