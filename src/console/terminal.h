// Shows the screen model on the controlling terminal (/dev/tty): every cell as
// its code page 437 glyph in UTF-8, so that no byte of a list, a name or the
// configuration reaches the terminal as a control byte. Drawing is batched:
// only changed cells, a frame at most every ~30 ms, always before a bell and
// at the end. The terminal's cursor is hidden while the run lasts and shown at
// the model's cursor at the end; the screen is not cleared at the end.
#pragma once

#include <cstdint>
#include <string>

#include "console/screen.h"
#include "files/env.h"

namespace veskorn {

// The UTF-8 text of a code page 437 glyph: 0x00 a space, 0x01-0x1F the CP437
// symbols, 0x7F U+2302, 0x80-0xFF code page 437, 0xFF U+00A0.
const char* cp437_utf8(unsigned char code);

class Terminal final : public Display {
 public:
  static constexpr std::int64_t kFrameNs = 30'000'000;

  Terminal(Env& env, const Screen& screen);
  // Finishes a terminal that was started and not finished; the screen must
  // still exist.
  ~Terminal() override;

  // Opens the controlling terminal; false when there is none (nothing is
  // ever drawn then). Installs the handlers that show the cursor again on
  // SIGINT, SIGTERM and SIGHUP.
  bool start();
  // Draws the last frame, puts the terminal's cursor at the model's cursor
  // and shows it. Nothing more is drawn afterwards.
  void finish();
  // Whether the run is shown: a terminal was opened and has not gone away.
  bool drawing() const;

  void changed() override;
  void bell() override;

 private:
  // Draws every cell that differs from what the terminal shows (all of them
  // after a clear), within the terminal's present size.
  void draw_frame();
  // Sends bytes to the terminal; a failed write means the terminal is gone.
  void send(const std::string& bytes);
  // Whether a write may be made now: drawing, and in the foreground.
  bool may_write();
  // Where the terminal's cursor is put at the end: the model's cursor, within
  // the terminal's size.
  void cursor_place(int* row, int* col) const;

  Env& env_;
  const Screen& screen_;
  int fd_ = -1;
  bool lost_ = false;
  bool finished_ = false;
  std::int64_t last_frame_ns_ = 0;
  bool pending_ = false;
  bool first_frame_ = true;  // the terminal is cleared before the next frame
  bool was_background_ = false;
  int term_rows_ = 0;
  int term_cols_ = 0;
  unsigned char shown_[Screen::kRows][Screen::kCols];
};

}  // namespace veskorn
