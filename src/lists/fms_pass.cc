#include "lists/fms_pass.h"

#include <string>

#include "lists/list_pass.h"
#include "lists/progress_screen.h"

namespace veskorn {

namespace {

// A file line's check sends it and the continuation lines after it, up to the
// next file line, to the good or the bad list. The missing state starts at 0
// in every list, so that a list's opening continuation lines never follow the
// last file of the list before.
class FmsRouting final : public ListRouting {
 public:
  void tell_begins(Report& report, std::string_view list) override { report.list_begins(list, false); }

  // The list and its outputs are opened under the retry point: a run error
  // here goes once, in the whole run, through the retry.
  void open(ListFiles& list, Recovery& recovery, PassObserver& observer) override {
    for (;;) {
      // The files of a failed attempt are closed, so that the next attempt
      // meets the real cause again.
      list.close_numbers();
      observer.open_attempt();
      recovery.designate(RecoveryPoint::kRetry);
      try {
        list.open();
        break;
      } catch (const RunError& e) {
        if (!recovery.enter_retry(e)) throw;
      }
    }
    recovery.designate(RecoveryPoint::kStopper);
  }

  void log_processing(ActivityLog& log, const std::string& list) override {
    log.record(false, {" VESK processing ", list});
  }

  EntryGroups& bad_list_groups() override { return bad_list_groups_; }

  void begin_lines() override {
    groups_.restart();
    missing_ = false;
  }

  void route(ListRoutes& to, std::string& line) override {
    if (groups_.next(line).opens) {
      to.observer.entry_begins();
      missing_ = check_file_line(to, line) == Route::kMissing;
      if (missing_) to.report.bad_entry(entry_name(line));
    }
    to.observer.line_routing();
    if (missing_) {
      to.bad.put(line);
    } else {
      to.good.put(line);
    }
    to.observer.line_routed(line);
  }

  void log_counts(ActivityLog& log, const std::string& list, std::int64_t checked, std::int64_t found) override {
    log.record(false, {" VESK Processed ", checked, " files total."});
    log.record(false, {" VESK Found ", found, " valid files in", list});
    log.separator(false);
  }

 private:
  GroupsAfterFileLine groups_;
  GroupsAfterFileLine bad_list_groups_;
  bool missing_ = false;
};

}  // namespace

void fms_list_pass(RunContext& run) {
  FmsRouting rule;
  FmsScreen screen(run.screen, run.config.quiet_mode);
  list_pass(run, run.config.fms_paths, rule, screen);
}

}  // namespace veskorn
