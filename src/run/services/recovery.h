// The recovery state of a run: the recovery point designated last (none, the
// Stopper or the retry point) and the recovery flag, which a recovery action
// switches on for good, so that at most one recovery happens in a run.
#pragma once

#include "files/run_error.h"

namespace veskorn {

enum class RecoveryPoint { kNone, kStopper, kRetry };

class Recovery {
 public:
  void designate(RecoveryPoint point) { point_ = point; }

  // A run error met while the retry point may be in force: true when the run
  // is to go through the retry (the flag is then on); false when the error is
  // left to the end of the run (Stopper or fatal report).
  bool enter_retry(const RunError& e);

  enum class Outcome { kFatalReport, kStopper };
  // A run error that ended the run's steps: which ending it gets. Switches
  // the flag on when the Stopper is entered.
  Outcome end_with(const RunError& e);

 private:
  RecoveryPoint point_ = RecoveryPoint::kNone;
  bool flag_ = false;
};

}  // namespace veskorn
