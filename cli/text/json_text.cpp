/*
 * Turns names into the UTF-8 that --json writes, with U+FFFD in place of each lone surrogate and a
 * flag for whether anything was replaced, and spells raw bytes as lower-case hexadecimal.
 */
#include "json_text.h"

#include "shown.h"
#include "tesmar/utf8.h"

namespace tesmar::cli {

std::string JsonName(TextView name, bool& exact) {
  Text shown(name);
  exact = true;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const char16_t unit = shown[i];
    // A high surrogate followed by a low one is a pair and both stay; skipping the low one keeps
    // it from being taken as a lone surrogate.
    if (IsHighSurrogate(unit) && i + 1 < shown.size() && IsLowSurrogate(shown[i + 1])) {
      ++i;
    } else if (IsSurrogate(unit)) {
      shown[i] = u'\xFFFD';
      exact = false;
    }
  }
  return Utf8(shown);
}

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * bytes.size());
  for (const char byte : bytes) {
    hex += kDigits[(static_cast<unsigned char>(byte) >> 4) & 0xF];
    hex += kDigits[static_cast<unsigned char>(byte) & 0xF];
  }
  return hex;
}

}  // namespace tesmar::cli
