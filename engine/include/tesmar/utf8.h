// UTF-8 of code points and of UTF-16 surrogate pairs. Inline and without
// allocation: every name that is not ASCII passes through here when it is
// written as bytes or shown.
#pragma once

#include <cstddef>

namespace tesmar {

// The most bytes one code point takes.
inline constexpr std::size_t kMaxUtf8Bytes = 4;

constexpr bool IsHighSurrogate(char32_t unit) noexcept { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool IsLowSurrogate(char32_t unit) noexcept { return unit >= 0xDC00 && unit <= 0xDFFF; }
constexpr bool IsSurrogate(char32_t unit) noexcept { return unit >= 0xD800 && unit <= 0xDFFF; }

// The code point of a high and a low surrogate.
constexpr char32_t PairedPoint(char32_t high, char32_t low) noexcept {
  return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

// Writes the UTF-8 of point (below U+110000) at out and returns how many
// bytes it took, 1 to kMaxUtf8Bytes. A surrogate is written as any other
// point of three bytes: the caller decides what becomes of one.
constexpr std::size_t PutUtf8(char32_t point, char* out) noexcept {
  if (point < 0x80) {
    out[0] = static_cast<char>(point);
    return 1;
  }
  if (point < 0x800) {
    out[0] = static_cast<char>(0xC0 | (point >> 6));
    out[1] = static_cast<char>(0x80 | (point & 0x3F));
    return 2;
  }
  if (point < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (point >> 12));
    out[1] = static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (point & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (point >> 18));
  out[1] = static_cast<char>(0x80 | ((point >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((point >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (point & 0x3F));
  return 4;
}

// Appends the UTF-8 of point to out, any string-like type with append(const
// char*, size).
template <typename Bytes>
void AppendUtf8(Bytes& out, char32_t point) {
  char bytes[kMaxUtf8Bytes];
  out.append(bytes, PutUtf8(point, bytes));
}

}  // namespace tesmar
