// The line rules of text files, in one place for every reader of lines: CR
// LF, CR or LF ends a line, and the end mark ends the text. The reader of
// the lists' text files and RESTORE's reader of a bad list's byte ranges
// both take their lines through read_text_line.
#pragma once

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace veskorn {

constexpr char kEndMark = 0x1A;
constexpr size_t kLongestText = 32750;

// The first byte from `from` on that stops a line (CR, LF or the end mark),
// or `end` when none does.
inline const char* find_line_stop(const char* from, const char* end) {
  const char* stop = from;
#if defined(__SSE2__)
  // Sixteen bytes at a time while none of them is at or below the mark.
  const __m128i mark = _mm_set1_epi8(kEndMark);
  // In a block that has such bytes, those are the only ones to look at.
  while (end - stop >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(stop));
    for (unsigned low = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, mark), v)));
         low != 0; low &= low - 1) {
      const char* at = stop + __builtin_ctz(low);
      if (*at == '\r' || *at == '\n' || *at == kEndMark) return at;
    }
    stop += 16;
  }
#endif
  // The three bytes that stop a line are all at or below the end mark: one
  // comparison passes every other byte.
  while (stop != end &&
         (static_cast<unsigned char>(*stop) > kEndMark || (*stop != '\r' && *stop != '\n' && *stop != kEndMark))) {
    ++stop;
  }
  return stop;
}

// Reads one line from a buffered window of a file's bytes: `buf` holds the
// bytes `pos` to `len` not read yet, and `fill()` makes sure a byte is
// buffered (false at the physical end). The line's bytes go to `take(begin,
// end)`, piece by piece as the window moves; its line end is read away, and
// an end mark stays unread.
template <typename Window, typename Fill, typename Take>
void read_text_line(Window& w, Fill&& fill, Take&& take) {
  while (fill()) {
    const char* begin = w.buf.data() + w.pos;
    const char* end = w.buf.data() + w.len;
    const char* stop = find_line_stop(begin, end);
    take(begin, stop);
    w.pos += static_cast<size_t>(stop - begin);
    if (stop == end) continue;
    const char c = *stop;
    if (c == kEndMark) return;  // the mark stays unread
    ++w.pos;
    if (c == '\r' && fill() && w.buf[w.pos] == '\n') ++w.pos;
    return;
  }
}

}  // namespace veskorn
