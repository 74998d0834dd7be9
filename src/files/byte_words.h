// Eight bytes of a name at a time, for the scans that run on every entry
// name: loads that never read past the name, ASCII case folding of a whole
// word, and the bytes of a word equal to a given one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace veskorn {

constexpr std::uint64_t kByteOnes = 0x0101010101010101ull;

inline std::uint64_t load8(const char* p) {
  std::uint64_t x;
  std::memcpy(&x, p, sizeof x);
  return x;
}

// The first `n` bytes at `p` (at most eight) in the low bytes of a word, the
// others zero.
inline std::uint64_t load_up_to8(const char* p, std::size_t n) {
  if (n >= 4) {
    std::uint32_t low, high;
    std::memcpy(&low, p, sizeof low);
    std::memcpy(&high, p + n - 4, sizeof high);
    return low | (std::uint64_t{high} << (8 * (n - 4)));
  }
  if (n == 0) return 0;
  const auto byte = [p](std::size_t i) { return std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i); };
  return byte(0) | byte(n / 2) | byte(n - 1);
}

// Each byte 'A' to 'Z' gets its 0x20 bit: ASCII letters folded to lower case.
inline std::uint64_t fold8(std::uint64_t x) {
  const std::uint64_t low = x & (0x7F * kByteOnes);
  const std::uint64_t from_a = low + (0x80 - 'A') * kByteOnes;  // top bit: low bits 'A' or above
  const std::uint64_t past_z = low + (0x7F - 'Z') * kByteOnes;  // top bit: low bits above 'Z'
  const std::uint64_t capital = from_a & ~past_z & ~x & (0x80 * kByteOnes);
  return x | (capital >> 2);
}

// 0x80 in each byte of `x` that is zero, nothing elsewhere.
inline std::uint64_t zero_bytes(std::uint64_t x) {
  constexpr std::uint64_t kLow7 = 0x7F * kByteOnes;
  return ~(((x & kLow7) + kLow7) | x | kLow7);
}

// 0x80 in each byte of `x` that is at most `c` (below 0x80), nothing elsewhere.
inline std::uint64_t bytes_at_most(std::uint64_t x, unsigned char c) {
  constexpr std::uint64_t kLow7 = 0x7F * kByteOnes;
  return ~(((x & kLow7) + (0x7F - c) * kByteOnes) | x | kLow7);
}

// 0x80 in each byte of `x` that is `c`, nothing elsewhere.
inline std::uint64_t bytes_equal(std::uint64_t x, unsigned char c) { return zero_bytes(x ^ (c * kByteOnes)); }

}  // namespace veskorn
