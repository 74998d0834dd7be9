// The rows the list passes draw, in the screen model: the count row of
// every file line, as its count grows past each number of digits and as the
// list changes.
#include "lists/progress_screen.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "files/text_file.h"
#include "support/fault_env.h"
#include "support/screen_rows.h"

namespace veskorn {
namespace {

using testing::row_text;

TEST(ProgressScreenRows, TheCountRowOfEveryCountAndList) {
  FaultEnv env;
  Screen screen(env);
  MasterScreen progress(screen, true);
  // Row 22 as the items would leave it: the row's text from column 1, the
  // cells after it as they were.
  std::string want(Screen::kCols, ' ');
  const auto check = [&](const std::string& list, std::int64_t count) {
    const std::string text = "Checked " + number_item_text(count) + " Files in " + list + "...   ";
    want.replace(0, text.size(), text);
    progress.entry_checked("NAME.ZIP", count);
    EXPECT_EQ(row_text(screen, 22), want) << list << " " << count;
    EXPECT_EQ(screen.cursor_row(), 23) << count;
    EXPECT_EQ(screen.cursor_col(), 1) << count;
  };
  const std::string lists[] = {"C:\\BBS\\AREA1.DIR", "A.DIR", "LISTS\\LONGER\\AREA2.DIR"};
  for (const std::string& list : lists) {
    progress.list_begins(list);
    for (std::int64_t count = 1; count <= 1001; ++count) check(list, count);
    for (std::int64_t count : {9999, 10000, 10001, 99999, 100000, 2147483647}) check(list, count);
  }
}

}  // namespace
}  // namespace veskorn
