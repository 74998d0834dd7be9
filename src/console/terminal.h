// Shows the screen model on the controlling terminal (/dev/tty): every cell as
// its code page 437 glyph in UTF-8, so that no byte of a list, a name or the
// configuration reaches the terminal as a control byte. Drawing is batched:
// only changed cells, a frame at most every ~30 ms, always before a bell and
// at the end. The terminal's cursor is hidden while the run lasts and shown at
// the model's cursor at the end; the screen is not cleared at the end.
//
// The terminal never holds the run up: it is written without waiting. A frame
// the terminal does not take is dropped, and the next one redraws every row;
// a frame it takes only in part is finished before anything else is sent, so
// that no sequence is ever cut. Only the end (the last frame and the cursor)
// gives the terminal a short while.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "console/screen.h"
#include "files/env.h"

namespace veskorn {

// The UTF-8 text of a code page 437 glyph: 0x00 a space, 0x01-0x1F the CP437
// symbols, 0x7F U+2302, 0x80-0xFF code page 437, 0xFF U+00A0.
const char* cp437_utf8(unsigned char code);

// A byte that a terminal may take as a control: below 0x20, or 0x7F.
constexpr bool is_control_byte(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Which bytes of a text append_glyphs() shows as their glyphs.
enum class Glyphs { kControlBytes, kEveryByte };

// Appends `text` to `out` for a terminal to read: the bytes `which` names as
// their cp437_utf8() glyphs, the others as they are.
void append_glyphs(std::string& out, std::string_view text, Glyphs which);
// `text` for a line of standard error: its control bytes as their glyphs, so
// that no byte of a name acts on a terminal that reads it.
std::string printable(std::string_view text);

class Terminal final : public Display {
 public:
  static constexpr std::int64_t kFrameNs = 30'000'000;

  Terminal(Env& env, const Screen& screen);
  // Finishes a terminal that was started and not finished; the screen must
  // still exist.
  ~Terminal() override;

  static constexpr std::int64_t kFinishWaitNs = 150'000'000;
  static constexpr std::int64_t kFinishStepNs = 10'000'000;

  // Opens the controlling terminal; false when there is none (nothing is
  // ever drawn then). Installs the run's signal handlers in either case:
  // those that end the run (and show the cursor again when there is a
  // terminal), and with a terminal those of Ctrl-Z and of its continuation.
  bool start();
  // Draws the last frame, puts the terminal's cursor at the model's cursor
  // and shows it, giving a terminal that takes no output kFinishWaitNs at
  // most. Nothing more is drawn afterwards; the handlers are put back.
  void finish();
  // Whether the run is shown: a terminal was opened and has not gone away.
  bool drawing() const;
  // Whether the run's end is seen there now: drawing, and in the terminal's
  // foreground (a run in the background draws nothing).
  bool seen();

  void changed() override;
  // Rings only while drawing in the foreground; true then, also when the
  // terminal takes no output just now.
  bool bell() override;

 private:
  // Draws every cell that differs from what the terminal shows (all of them
  // after a clear), within the terminal's present size.
  void draw_frame();
  // Sends bytes to the terminal, after the rest of an earlier write. True
  // when the terminal took them, wholly or in part (the rest is then sent
  // first next time); false when they were dropped: the terminal takes no
  // output now, or it is gone (a failed write other than EAGAIN).
  bool send(const std::string& bytes);
  // Sends the rest of an earlier write; true when nothing is left of it.
  bool send_unsent();
  // Writes what the terminal takes now of bytes; returns how much.
  size_t write_now(const char* bytes, size_t n);
  // While the run ends: waits a step for the terminal to take output; false
  // when the end's time is spent, or at any other time.
  bool wait_for_terminal();
  // Takes note of a stop and continue of the run: the terminal is drawn
  // afresh.
  void check_resumed();
  // Whether a write may be made now: drawing, and in the foreground.
  bool may_write();
  // Where the terminal's cursor is put at the end: the model's cursor, within
  // the terminal's size.
  void cursor_place(int* row, int* col) const;

  Env& env_;
  const Screen& screen_;
  int fd_ = -1;
  bool started_ = false;
  bool lost_ = false;
  bool finished_ = false;
  std::int64_t last_frame_ns_ = 0;
  bool pending_ = false;
  bool first_frame_ = true;  // the terminal is cleared before the next frame
  bool whole_frame_ = false;  // frames were dropped: the next one sends every row
  bool ending_ = false;
  std::int64_t end_wait_left_ns_ = 0;
  bool was_background_ = false;
  int term_rows_ = 0;
  int term_cols_ = 0;
  unsigned char shown_[Screen::kRows][Screen::kCols];
};

}  // namespace veskorn
