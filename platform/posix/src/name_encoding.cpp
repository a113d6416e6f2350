#include "tesmar/name_encoding.h"

#include <algorithm>
#include <cstdint>

namespace tesmar {
namespace {

constexpr char16_t kEscapeBase = 0xDC00;

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Length of the well-formed UTF-8 sequence at bytes[i] and its code point,
// or 0 when the sequence there is ill-formed (Unicode table 3-7).
std::size_t WellFormedSequence(std::string_view bytes, std::size_t i, char32_t& codePoint) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[i + k]); };
  const std::size_t left = bytes.size() - i;
  const unsigned char lead = at(0);
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    if (left < 2 || !IsContinuation(at(1))) return 0;
    codePoint = static_cast<char32_t>(((lead & 0x1F) << 6) | (at(1) & 0x3F));
    return 2;
  }
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (left < 3) return 0;
    const unsigned char second = at(1);
    const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned char high = lead == 0xED ? 0x9F : 0xBF;  // no surrogates
    if (second < low || second > high || !IsContinuation(at(2))) return 0;
    codePoint = static_cast<char32_t>(((lead & 0x0F) << 12) | ((second & 0x3F) << 6) | (at(2) & 0x3F));
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (left < 4) return 0;
    const unsigned char second = at(1);
    const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
    if (second < low || second > high || !IsContinuation(at(2)) || !IsContinuation(at(3))) return 0;
    codePoint = static_cast<char32_t>(((lead & 0x07) << 18) | ((second & 0x3F) << 12) |
                                      ((at(2) & 0x3F) << 6) | (at(3) & 0x3F));
    return 4;
  }
  return 0;
}

}  // namespace

Text DecodeName(std::string_view bytes) {
  // Never more units than bytes, so the units are written straight into a
  // text sized once.
  Text text(bytes.size(), u'\0');
  char16_t* out = text.data();
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte < 0x80) {  // the common case, without the table
      *out++ = byte;
      ++i;
      continue;
    }
    char32_t codePoint = 0;
    const std::size_t length = WellFormedSequence(bytes, i, codePoint);
    if (length == 0) {
      *out++ = static_cast<char16_t>(kEscapeBase + byte);
      ++i;
      continue;
    }
    if (codePoint >= 0x10000) {
      codePoint -= 0x10000;
      *out++ = static_cast<char16_t>(0xD800 + (codePoint >> 10));
      *out++ = static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF));
    } else {
      *out++ = static_cast<char16_t>(codePoint);
    }
    i += length;
  }
  text.resize(static_cast<std::size_t>(out - text.data()));
  return text;
}

std::optional<std::string> EncodeName(TextView text) {
  std::string bytes;
  if (!EncodeNameInto(text, bytes)) return std::nullopt;
  return bytes;
}

bool EncodeNameInto(TextView text, std::string& bytes) {
  char16_t any = 0;
  for (const char16_t unit : text) any |= unit;
  if (any < 0x80) {  // ASCII, the common case: one byte a unit
    bytes.resize(text.size());
    std::copy(text.begin(), text.end(), bytes.begin());
    return true;
  }
  // No unit takes more than three bytes (a surrogate pair takes four for its
  // two), so the bytes are written straight into a buffer sized once.
  bytes.resize(text.size() * 3);
  char* out = bytes.data();
  const auto put = [&out](char32_t byte) { *out++ = static_cast<char>(byte); };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t unit = text[i];
    if (unit < 0x80) {
      put(unit);
    } else if (unit < 0x800) {
      put(0xC0 | (unit >> 6));
      put(0x80 | (unit & 0x3F));
    } else if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      const char32_t codePoint = 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
      put(0xF0 | (codePoint >> 18));
      put(0x80 | ((codePoint >> 12) & 0x3F));
      put(0x80 | ((codePoint >> 6) & 0x3F));
      put(0x80 | (codePoint & 0x3F));
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      // Only U+DC80..U+DCFF are escaped bytes; every other low surrogate is lone.
      if (unit < 0xDC80 || unit > 0xDCFF) return false;
      put(unit - kEscapeBase);
    } else {
      put(0xE0 | (unit >> 12));
      put(0x80 | ((unit >> 6) & 0x3F));
      put(0x80 | (unit & 0x3F));
    }
  }
  bytes.resize(static_cast<std::size_t>(out - bytes.data()));
  return true;
}

}  // namespace tesmar
