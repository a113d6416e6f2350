// Unicode's normalisation forms (NFC, NFD, NFKC, NFKD) by ICU's Normalizer2,
// over names that may hold bytes that are not UTF-8: each run of text
// between their stand-ins is normalised on its own, and the stand-ins stay
// where they are (see unicode_runs.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "tesmar/text_rules.h"

namespace tesmar::cli {

enum class UnicodeForm : std::uint8_t { Nfc, Nfd, Nfkc, Nfkd };

// The values of --normalize, by position.
inline constexpr std::array<std::string_view, 4> kUnicodeFormNames = {"nfc", "nfd", "nfkc", "nfkd"};
std::optional<UnicodeForm> UnicodeFormFromName(std::string_view name);

namespace unicode_form_detail {
// Whether text is all ASCII, which is in each of the four forms. Four
// units at a time, the last four overlapping the ones before: a name is a
// few dozen units, and most names are ASCII.
inline bool IsAscii(TextView text) {
  if (text.size() < 4) {
    char16_t any = 0;
    for (const char16_t unit : text) any |= unit;
    return any < 0x80;
  }
  constexpr std::uint64_t kPastAscii = 0xFF80FF80FF80FF80;
  std::uint64_t any = 0;
  std::uint64_t four = 0;
  for (std::size_t at = 0; at + 4 < text.size(); at += 4) {
    std::memcpy(&four, text.data() + at, sizeof four);
    any |= four;
  }
  std::memcpy(&four, text.data() + text.size() - 4, sizeof four);
  return ((any | four) & kPastAscii) == 0;
}

void NormalizeNotAscii(Text& text, UnicodeForm form);
}  // namespace unicode_form_detail

// Puts text in form; its length may change, and NFKC and NFKD may make any
// character of Unicode's compatibility mappings, "/" among them. A text
// already in form (ASCII, for one) is left as it is, with no copy. Throws
// std::bad_alloc when ICU runs out of memory; any other refusal of ICU
// leaves the text as it is.
inline void NormalizeUnicodeForm(Text& text, UnicodeForm form) {
  if (!unicode_form_detail::IsAscii(text)) unicode_form_detail::NormalizeNotAscii(text, form);
}

// Whether NormalizeUnicodeForm would leave text as it is.
bool IsInUnicodeForm(TextView text, UnicodeForm form);

}  // namespace tesmar::cli
