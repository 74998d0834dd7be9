#include "run/run_end.h"

#include <cstdint>
#include <new>

#include "lists/bad_list.h"
#include "run/dry_report.h"
#include "run/services/activity_log.h"
#include "run/services/recovery.h"

namespace veskorn {

namespace {

class RunEnd {
 public:
  RunEnd(RunContext& run, Terminal& terminal, const std::string& configuration)
      : run_(run), terminal_(terminal), configuration_(configuration) {}

  int after(const RunError& e) {
    const int status = end_after(e);
    run_.report->stop(status, run_.list_name, stop_words(stopped_by_));
    return status;
  }

 private:
  // Returns the exit status.
  int end_after(const RunError& e) {
    note_stop_in_log(e);
    // A good list still open is never put in place: its block not yet
    // written is dropped, so that closing it cannot meet the full disk again.
    run_.files.drop_pending_blocks();
    if (run_.recovery.end_with(e) == Recovery::Outcome::kStopper) {
      try {
        run_.files.close_all();
        take_back_bad_lists(ListStore(run_.files), run_.bad_lists);
        run_.screen.print(run_.list_name);
        run_.screen.new_line();
        run_.screen.print("Stopping with error ");
        run_.screen.print_number(e.number);
        run_.screen.new_line();
      } catch (const RunError& during) {
        return fatal_report(during);
      }
      stopped_by_ = e;
      if (!stderr_seen()) {
        run_.env.write_stderr("veskorn: " + printable(run_.list_name) + ": Stopping with error " +
                              std::to_string(e.number) + in_words(e) + "\n");
      }
      return e.number;
    }
    return fatal_report(e);
  }

  // The last record of a stopped run's log, written before any file is
  // closed; none when writing the log is what failed.
  void note_stop_in_log(const RunError& e) {
    ActivityLog& log = run_.log;
    if (!log.exists() || e.file == kLogFile) return;
    try {
      if (run_.list_name.empty()) {
        log.record(true, {" VESK Stopped with error ", std::int64_t{e.number}});
      } else {
        log.record(true, {" VESK Stopped with error ", std::int64_t{e.number}, "at ", run_.list_name});
      }
      log.separator(false);
    } catch (const RunError&) {
      // The run stops for the first error; the log says what it can.
    } catch (const std::bad_alloc&) {
    }
  }

  int fatal_report(const RunError& e) {
    std::string number(1, ' ');
    number += std::to_string(e.number);
    std::string position(1, ' ');
    position += std::to_string(e.position);
    run_.screen.new_line();
    run_.screen.print("Error");
    run_.screen.print(number);
    if (e.position != 0) {
      run_.screen.print(" at pgm-ctr:");
      run_.screen.print(position);
    }
    try {
      run_.files.close_all();
    } catch (const RunError&) {
      // The run is over already; what was written stays written.
    }
    // A list that was not replaced keeps the bad list it had.
    take_back_bad_lists(ListStore(run_.files), run_.bad_lists);
    stopped_by_ = e;
    if (!stderr_seen()) {
      std::string text = "Error" + number;
      if (e.position != 0) text += " at pgm-ctr:" + position;
      run_.env.write_stderr("veskorn: " + text + in_words(e) + "\n");
    }
    return e.number;
  }

  // Whether the end of the run is seen where standard error goes: drawn on
  // the terminal that standard error is. Anywhere else (a file, a pipe,
  // another terminal, or nothing drawn) the stderr line says it.
  bool stderr_seen() { return terminal_.seen() && run_.env.stderr_is_controlling_terminal(); }

  // The file concerned and what went wrong. A run error that names no file
  // is about the list at hand, or before the first list the configuration.
  struct Concerned {
    std::string about;  // empty when nothing is known
    std::string words;
  };
  Concerned concerned(const RunError& e) const {
    std::string about = e.about;
    if (about.empty()) about = run_.list_name.empty() ? configuration_ : run_.list_name;
    if (about.empty()) return {};
    return {about, e.words.empty() ? words_for(e.number, Operation::kAny) : e.words};
  }

  // ": ", the file concerned and what went wrong, for the stderr line.
  std::string in_words(const RunError& e) const {
    const Concerned c = concerned(e);
    return c.about.empty() ? "" : ": " + printable(c.about) + ": " + c.words;
  }

  // The same for the dry run's report, which names the list already: the
  // file concerned only when it is another.
  std::string stop_words(const RunError& e) const {
    const Concerned c = concerned(e);
    if (c.about.empty()) return "";
    return c.about == run_.list_name ? c.words : DryReport::value(c.about) + ": " + c.words;
  }

  RunContext& run_;
  Terminal& terminal_;
  const std::string& configuration_;
  RunError stopped_by_{0, 0};  // the run error the end of the run reported
};

}  // namespace

int end_stopped_run(RunContext& run, Terminal& terminal, const std::string& configuration, const RunError& e) {
  return RunEnd(run, terminal, configuration).after(e);
}

}  // namespace veskorn
