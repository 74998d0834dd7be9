#include <gtest/gtest.h>

#include "files/run_error.h"

namespace veskorn {
namespace {

TEST(RunErrorTable, TranslatesSystemFailures) {
  struct Case {
    int err;
    int run_error;
  };
  const Case cases[] = {{ENOENT, 53}, {ENOTDIR, 76}, {ELOOP, 76},  {EACCES, 75}, {EPERM, 75},
                        {EISDIR, 75}, {EMFILE, 67},  {ENFILE, 67}, {ENOMEM, 7},  {EROFS, 70},
                        {ETXTBSY, 70}, {EBUSY, 70},  {ENOSPC, 61}, {EDQUOT, 61}, {EFBIG, 61},
                        {EIO, 72},    {ENXIO, 71},   {ENODEV, 71}, {ENOMEDIUM, 71}, {EXDEV, 74},
                        {ENAMETOOLONG, 64}, {EBADF, 51}, {EINVAL, 51}, {ECONNRESET, 75}};
  for (const auto& c : cases) EXPECT_EQ(run_error_for_errno(c.err), c.run_error) << "errno " << c.err;
}

TEST(RunErrorPosition, TellsRaiseSitesApart) {
  int first = 0, second = 0;
  try {
    raise_run_error(53);
  } catch (const RunError& e) {
    first = e.position;
    EXPECT_EQ(e.number, 53);
  }
  try {
    raise_run_error(53);
  } catch (const RunError& e) {
    second = e.position;
  }
  EXPECT_NE(first, 0);
  EXPECT_NE(first, second);
}

}  // namespace
}  // namespace veskorn
