/*
 * Checks the log's timestamp text and the recovery state's answers to a series of run errors. The
 * timestamp cases build UTC instants, so their fixture pins the process zone to UTC; the recovery
 * calls on one object depend on order, because a granted recovery changes later answers.
 */
#include "run/services/activity_log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "run/services/recovery.h"

namespace veskorn {
namespace {

class LocalTime : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    saved_ = tz ? tz : "";
    // Unset and empty TZ both save as empty text; this flag tells TearDown which to restore.
    had_ = tz != nullptr;
    setenv("TZ", "UTC0", 1);
    tzset();
  }
  void TearDown() override {
    if (had_) {
      setenv("TZ", saved_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  std::string saved_;
  bool had_ = false;
};

timespec at(int year, int month, int day, int h, int m, int s, long hundredths) {
  struct tm t {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = h;
  t.tm_min = m;
  t.tm_sec = s;
  // timegm reads the fields as UTC, matching the pinned zone; 49 hundredths become 490,000,000 ns,
  // just under the half second that rounds up.
  return timespec{timegm(&t), hundredths * 10'000'000};
}

TEST_F(LocalTime, OneReadingRoundedToTheNearestSecond) {
  struct Case {
    timespec now;
    const char* text;
  };
  const Case cases[] = {
      {at(1995, 4, 2, 12, 0, 0, 49), "12:00:00 04-02-1995"},
      {at(1995, 4, 2, 12, 0, 0, 50), "12:00:01 04-02-1995"},
      {at(1995, 4, 2, 12, 59, 59, 50), "13:00:00 04-02-1995"},
      // At midnight the date moves with the time.
      {at(1999, 12, 31, 23, 59, 59, 50), "00:00:00 01-01-2000"},
      {at(1999, 12, 31, 23, 59, 59, 49), "23:59:59 12-31-1999"},
      {at(2031, 3, 7, 8, 5, 9, 0), "08:05:09 03-07-2031"},
  };
  for (const auto& c : cases) EXPECT_EQ(log_timestamp(real_env(), c.now), c.text);
}

TEST(RecoveryState, OneRecoveryInARun) {
  RunError e{53, 1};
  Recovery unprotected;
  EXPECT_EQ(unprotected.end_with(e), Recovery::Outcome::kFatalReport);

  Recovery stopper;
  stopper.designate(RecoveryPoint::kStopper);
  EXPECT_FALSE(stopper.enter_retry(e));
  EXPECT_EQ(stopper.end_with(e), Recovery::Outcome::kStopper);
  // The Stopper switched the flag on: a later run error gets the fatal report.
  EXPECT_EQ(stopper.end_with(e), Recovery::Outcome::kFatalReport);

  Recovery retry;
  retry.designate(RecoveryPoint::kRetry);
  EXPECT_TRUE(retry.enter_retry(e));
  EXPECT_FALSE(retry.enter_retry(e));  // a second failure is not retried
  // Designating another point does not clear the flag the retry set, so the Stopper is refused
  // too.
  retry.designate(RecoveryPoint::kStopper);
  EXPECT_EQ(retry.end_with(e), Recovery::Outcome::kFatalReport);

  Recovery internal;
  internal.designate(RecoveryPoint::kStopper);
  // 242 is refused at either point with the flag still off, so the number alone decides.
  EXPECT_EQ(internal.end_with(RunError{242, 1}), Recovery::Outcome::kFatalReport);
  internal.designate(RecoveryPoint::kRetry);
  EXPECT_FALSE(internal.enter_retry(RunError{242, 1}));
}

}  // namespace
}  // namespace veskorn
