#include "console/terminal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "console/terminal_signals.h"

namespace veskorn {
namespace {

// Every code of the screen as its code page 437 glyph. Codes below 0x20 and
// 0x7F are symbols here, never controls, so no character of the model can
// reach the terminal as a control byte.
constexpr const char* kGlyphs[256] = {
    " ", "\xe2\x98\xba", "\xe2\x98\xbb", "\xe2\x99\xa5", "\xe2\x99\xa6", "\xe2\x99\xa3", "\xe2\x99\xa0", "\xe2\x80\xa2",  // 0x00
    "\xe2\x97\x98", "\xe2\x97\x8b", "\xe2\x97\x99", "\xe2\x99\x82", "\xe2\x99\x80", "\xe2\x99\xaa", "\xe2\x99\xab", "\xe2\x98\xbc",  // 0x08
    "\xe2\x96\xba", "\xe2\x97\x84", "\xe2\x86\x95", "\xe2\x80\xbc", "\xc2\xb6", "\xc2\xa7", "\xe2\x96\xac", "\xe2\x86\xa8",  // 0x10
    "\xe2\x86\x91", "\xe2\x86\x93", "\xe2\x86\x92", "\xe2\x86\x90", "\xe2\x88\x9f", "\xe2\x86\x94", "\xe2\x96\xb2", "\xe2\x96\xbc",  // 0x18
    " ", "!", "\"", "#", "$", "%", "&", "'",  // 0x20
    "(", ")", "*", "+", ",", "-", ".", "/",  // 0x28
    "0", "1", "2", "3", "4", "5", "6", "7",  // 0x30
    "8", "9", ":", ";", "<", "=", ">", "?",  // 0x38
    "@", "A", "B", "C", "D", "E", "F", "G",  // 0x40
    "H", "I", "J", "K", "L", "M", "N", "O",  // 0x48
    "P", "Q", "R", "S", "T", "U", "V", "W",  // 0x50
    "X", "Y", "Z", "[", "\\", "]", "^", "_",  // 0x58
    "`", "a", "b", "c", "d", "e", "f", "g",  // 0x60
    "h", "i", "j", "k", "l", "m", "n", "o",  // 0x68
    "p", "q", "r", "s", "t", "u", "v", "w",  // 0x70
    "x", "y", "z", "{", "|", "}", "~", "\xe2\x8c\x82",  // 0x78
    "\xc3\x87", "\xc3\xbc", "\xc3\xa9", "\xc3\xa2", "\xc3\xa4", "\xc3\xa0", "\xc3\xa5", "\xc3\xa7",  // 0x80
    "\xc3\xaa", "\xc3\xab", "\xc3\xa8", "\xc3\xaf", "\xc3\xae", "\xc3\xac", "\xc3\x84", "\xc3\x85",  // 0x88
    "\xc3\x89", "\xc3\xa6", "\xc3\x86", "\xc3\xb4", "\xc3\xb6", "\xc3\xb2", "\xc3\xbb", "\xc3\xb9",  // 0x90
    "\xc3\xbf", "\xc3\x96", "\xc3\x9c", "\xc2\xa2", "\xc2\xa3", "\xc2\xa5", "\xe2\x82\xa7", "\xc6\x92",  // 0x98
    "\xc3\xa1", "\xc3\xad", "\xc3\xb3", "\xc3\xba", "\xc3\xb1", "\xc3\x91", "\xc2\xaa", "\xc2\xba",  // 0xA0
    "\xc2\xbf", "\xe2\x8c\x90", "\xc2\xac", "\xc2\xbd", "\xc2\xbc", "\xc2\xa1", "\xc2\xab", "\xc2\xbb",  // 0xA8
    "\xe2\x96\x91", "\xe2\x96\x92", "\xe2\x96\x93", "\xe2\x94\x82", "\xe2\x94\xa4", "\xe2\x95\xa1", "\xe2\x95\xa2", "\xe2\x95\x96",  // 0xB0
    "\xe2\x95\x95", "\xe2\x95\xa3", "\xe2\x95\x91", "\xe2\x95\x97", "\xe2\x95\x9d", "\xe2\x95\x9c", "\xe2\x95\x9b", "\xe2\x94\x90",  // 0xB8
    "\xe2\x94\x94", "\xe2\x94\xb4", "\xe2\x94\xac", "\xe2\x94\x9c", "\xe2\x94\x80", "\xe2\x94\xbc", "\xe2\x95\x9e", "\xe2\x95\x9f",  // 0xC0
    "\xe2\x95\x9a", "\xe2\x95\x94", "\xe2\x95\xa9", "\xe2\x95\xa6", "\xe2\x95\xa0", "\xe2\x95\x90", "\xe2\x95\xac", "\xe2\x95\xa7",  // 0xC8
    "\xe2\x95\xa8", "\xe2\x95\xa4", "\xe2\x95\xa5", "\xe2\x95\x99", "\xe2\x95\x98", "\xe2\x95\x92", "\xe2\x95\x93", "\xe2\x95\xab",  // 0xD0
    "\xe2\x95\xaa", "\xe2\x94\x98", "\xe2\x94\x8c", "\xe2\x96\x88", "\xe2\x96\x84", "\xe2\x96\x8c", "\xe2\x96\x90", "\xe2\x96\x80",  // 0xD8
    "\xce\xb1", "\xc3\x9f", "\xce\x93", "\xcf\x80", "\xce\xa3", "\xcf\x83", "\xc2\xb5", "\xcf\x84",  // 0xE0
    "\xce\xa6", "\xce\x98", "\xce\xa9", "\xce\xb4", "\xe2\x88\x9e", "\xcf\x86", "\xce\xb5", "\xe2\x88\xa9",  // 0xE8
    "\xe2\x89\xa1", "\xc2\xb1", "\xe2\x89\xa5", "\xe2\x89\xa4", "\xe2\x8c\xa0", "\xe2\x8c\xa1", "\xc3\xb7", "\xe2\x89\x88",  // 0xF0
    "\xc2\xb0", "\xe2\x88\x99", "\xc2\xb7", "\xe2\x88\x9a", "\xe2\x81\xbf", "\xc2\xb2", "\xe2\x96\xa0", "\xc2\xa0",  // 0xF8
};

// The program's own sequences: the only bytes below 0x20 it ever sends,
// with the BEL of a beep.
constexpr char kHideCursor[] = "\x1b[?25l";
constexpr char kShowCursor[] = "\x1b[?25h";
constexpr char kResetAttributes[] = "\x1b[0m";
constexpr char kClear[] = "\x1b[H\x1b[2J";
constexpr char kBell[] = "\x07";

// Unchanged cells between two changed ones of a row are sent again when
// that is shorter than a new cursor positioning.
constexpr int kLongestGap = 4;

void append_move(std::string& out, int row, int col) {
  out += "\x1b[";
  out += std::to_string(row);
  out += ';';
  out += std::to_string(col);
  out += 'H';
}

}  // namespace

const char* cp437_utf8(unsigned char code) { return kGlyphs[code]; }

void append_glyphs(std::string& out, std::string_view text, Glyphs which) {
  for (unsigned char c : text) {
    if (which == Glyphs::kEveryByte || is_control_byte(c)) {
      out += cp437_utf8(c);
    } else {
      out += static_cast<char>(c);
    }
  }
}

std::string printable(std::string_view text) {
  std::string out;
  append_glyphs(out, text, Glyphs::kControlBytes);
  return out;
}

Terminal::Terminal(Env& env, const Screen& screen) : env_(env), screen_(screen) {
  std::memset(shown_, ' ', sizeof shown_);
}

Terminal::~Terminal() {
  if (started_ && !finished_) finish();
}

bool Terminal::start() {
  if (started_) return drawing();
  started_ = true;
  const int fd = env_.open_terminal();
  // The handlers are wanted without a terminal too: an ending signal may have
  // to wait for the end of a list's replacement in any run.
  if (env_.owns_signals()) install_terminal_signals(env_, fd < 0 ? -1 : fd);
  if (fd < 0) return false;
  fd_ = fd;
  first_frame_ = true;
  pending_ = true;
  draw_frame();
  return true;
}

bool Terminal::drawing() const { return fd_ >= 0 && !finished_ && !lost_; }

bool Terminal::seen() { return drawing() && env_.terminal_foreground(fd_); }

bool Terminal::may_write() {
  if (!drawing()) return false;
  if (!env_.terminal_foreground(fd_)) {
    // Whatever the terminal shows when the run is back in the foreground
    // is not known: it is cleared and drawn whole then.
    was_background_ = true;
    return false;
  }
  if (was_background_) {
    was_background_ = false;
    first_frame_ = true;
  }
  return true;
}

void Terminal::check_resumed() {
  if (!terminal_resumed()) return;
  // The run was stopped (Ctrl-Z) with the cursor shown, and the shell has
  // drawn on the terminal since: it is cleared and drawn whole.
  first_frame_ = true;
  pending_ = true;
}

size_t Terminal::write_now(const char* bytes, size_t n) {
  size_t done = 0;
  while (done < n) {
    const ssize_t r = env_.terminal_write(fd_, bytes + done, n - done);
    if (r > 0) {
      done += static_cast<size_t>(r);
      continue;
    }
    // EAGAIN: the terminal takes no output now. Anything else: it went
    // away, and the run carries on undrawn.
    if (r != -EAGAIN) lost_ = true;
    break;
  }
  return done;
}

bool Terminal::send_unsent() {
  TerminalOutputSection section(env_);
  const std::string_view rest = unsent_terminal_output();
  if (rest.empty()) return true;
  drop_unsent_terminal_output(write_now(rest.data(), rest.size()));
  return unsent_terminal_output().empty();
}

bool Terminal::wait_for_terminal() {
  if (!ending_ || lost_ || end_wait_left_ns_ <= 0) return false;
  env_.sleep_ns(kFinishStepNs);
  end_wait_left_ns_ -= kFinishStepNs;
  return true;
}

bool Terminal::send(const std::string& bytes) {
  for (;;) {
    if (send_unsent()) {
      TerminalOutputSection section(env_);
      const size_t n = write_now(bytes.data(), bytes.size());
      if (n == bytes.size()) return true;
      if (n > 0) {
        // A frame is far smaller than what can be kept; were it not, the
        // rest could not be finished, and the terminal is given up.
        if (!keep_unsent_terminal_output(std::string_view(bytes).substr(n))) lost_ = true;
        return !lost_;
      }
    }
    if (!wait_for_terminal()) return false;
  }
}

void Terminal::changed() {
  if (!drawing()) return;
  check_resumed();
  pending_ = true;
  if (env_.monotonic_ns() - last_frame_ns_ >= kFrameNs) draw_frame();
}

bool Terminal::bell() {
  if (!drawing()) return false;
  check_resumed();
  if (pending_) draw_frame();
  if (!may_write()) return false;
  send(kBell);  // a bell the terminal does not take is not rung
  return drawing();
}

void Terminal::draw_frame() {
  if (!may_write()) return;
  while (!send_unsent()) {
    if (wait_for_terminal()) continue;
    // The terminal has not finished the last frame yet: this one is dropped.
    whole_frame_ = true;
    last_frame_ns_ = env_.monotonic_ns();
    return;
  }
  int rows = Screen::kRows, cols = Screen::kCols;
  if (!env_.terminal_size(fd_, &rows, &cols)) {
    rows = Screen::kRows;
    cols = Screen::kCols;
  }
  if (rows != term_rows_ || cols != term_cols_) {
    // Cells that lay outside a smaller terminal were never drawn.
    term_rows_ = rows;
    term_cols_ = cols;
    first_frame_ = true;
  }
  std::string out;
  const bool whole = whole_frame_ && !first_frame_;
  if (first_frame_) {
    out += kHideCursor;
    out += kResetAttributes;
    out += kClear;
    std::memset(shown_, ' ', sizeof shown_);
  } else if (whole) {
    // What the terminal shows after dropped frames is not known: every row
    // is sent whole, over whatever it shows.
    out += kHideCursor;
    out += kResetAttributes;
  }
  const int last_row = std::min(rows, Screen::kRows);
  const int last_col = std::min(cols, Screen::kCols);
  for (int r = 1; r <= last_row; ++r) {
    unsigned char* shown = shown_[r - 1];
    if (whole) {
      append_move(out, r, 1);
      for (int c = 1; c <= last_col; ++c) {
        shown[c - 1] = screen_.cell(r, c);
        out += kGlyphs[shown[c - 1]];
      }
      continue;
    }
    int c = 1;
    while (c <= last_col) {
      if (screen_.cell(r, c) == shown[c - 1]) {
        ++c;
        continue;
      }
      append_move(out, r, c);
      int gap = 0;
      int end = c;  // one past the last cell sent
      for (int k = c; k <= last_col && gap <= kLongestGap; ++k) {
        if (screen_.cell(r, k) != shown[k - 1]) {
          for (int j = end; j <= k; ++j) {
            shown[j - 1] = screen_.cell(r, j);
            out += kGlyphs[shown[j - 1]];
          }
          end = k + 1;
          gap = 0;
        } else {
          ++gap;
        }
      }
      c = end;
    }
  }
  last_frame_ns_ = env_.monotonic_ns();
  if (!out.empty() && !send(out)) {
    // Dropped: the clear of a first frame is still owed, and what the
    // terminal shows is not what shown_ says.
    whole_frame_ = true;
    return;
  }
  first_frame_ = false;
  whole_frame_ = false;
  pending_ = false;
  int row = 1, col = 1;
  cursor_place(&row, &col);
  note_terminal_cursor(row, col);
}

void Terminal::cursor_place(int* row, int* col) const {
  int r = screen_.cursor_row(), c = screen_.cursor_col();
  if (term_rows_ > 0) r = std::min(r, term_rows_);
  if (term_cols_ > 0) c = std::min(c, term_cols_);
  *row = r;
  *col = c;
}

void Terminal::finish() {
  if (finished_ || !started_) return;
  if (fd_ >= 0) {
    ending_ = true;
    end_wait_left_ns_ = kFinishWaitNs;
    check_resumed();
    draw_frame();
    if (may_write()) {
      std::string out;
      const int row = screen_.cursor_row();
      if (screen_.scroll_deferred() && row <= term_rows_ && Screen::kCols <= term_cols_) {
        // The run ended with its scroll still deferred: the last cell of the
        // row is sent again, which leaves the terminal about to wrap, so what
        // follows the run starts below it rather than over it.
        append_move(out, row, Screen::kCols);
        out += kGlyphs[screen_.cell(row, Screen::kCols)];
      } else {
        int r = 1, c = 1;
        cursor_place(&r, &c);
        append_move(out, r, c);
      }
      out += kShowCursor;
      send(out);
      // What the terminal took only in part gets the rest of the end's time.
      while (!send_unsent() && wait_for_terminal()) {
      }
    }
  }
  finished_ = true;
  if (env_.owns_signals()) restore_terminal_signals();
}

}  // namespace veskorn
