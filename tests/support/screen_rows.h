// The screen model's rows as text, for tests that compare what a row holds.
#pragma once

#include <string>

#include "console/screen.h"

namespace veskorn::testing {

// The 80 character codes of row `row` (from 1).
inline std::string row_text(const Screen& screen, int row) {
  std::string text;
  for (int col = 1; col <= Screen::kCols; ++col) text += static_cast<char>(screen.cell(row, col));
  return text;
}

}  // namespace veskorn::testing
