/*
 * Grants a recovery only after every test passes, so a refusal leaves the flag unchanged.
 */
#include "run/services/recovery.h"

namespace veskorn {

namespace {
// Compared with >=, so 241 itself is already beyond recovery.
constexpr int kInternalFailures = 241;
}

bool Recovery::enter_retry(const RunError& e) {
  if (e.number >= kInternalFailures || flag_ || point_ != RecoveryPoint::kRetry) return false;
  flag_ = true;
  return true;
}

Recovery::Outcome Recovery::end_with(const RunError& e) {
  if (e.number >= kInternalFailures || flag_ || point_ != RecoveryPoint::kStopper) {
    return Outcome::kFatalReport;
  }
  flag_ = true;
  return Outcome::kStopper;
}

}  // namespace veskorn
