// Unicode's normalisation forms (NFC, NFD, NFKC, NFKD) by ICU's Normalizer2,
// over names that may hold bytes that are not UTF-8: each run of text
// between their stand-ins is normalised on its own, and the stand-ins stay
// where they are (see unicode_runs.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "tesmar/ascii_text.h"
#include "tesmar/text_rules.h"

namespace tesmar::cli {

enum class UnicodeForm : std::uint8_t { Nfc, Nfd, Nfkc, Nfkd };

// The values of --normalize, by position.
inline constexpr std::array<std::string_view, 4> kUnicodeFormNames = {"nfc", "nfd", "nfkc", "nfkd"};
std::optional<UnicodeForm> UnicodeFormFromName(std::string_view name);

namespace unicode_form_detail {
void NormalizeNotAscii(Text& text, UnicodeForm form);
}  // namespace unicode_form_detail

// Puts text in form; its length may change, and NFKC and NFKD may make any
// character of Unicode's compatibility mappings, "/" among them. A text
// already in form (ASCII, for one) is left as it is, with no copy. Throws
// std::bad_alloc when ICU runs out of memory; any other refusal of ICU
// leaves the text as it is.
inline void NormalizeUnicodeForm(Text& text, UnicodeForm form) {
  // ASCII, which is in each of the four forms, is told without ICU: most
  // names are ASCII.
  if (!IsAsciiText(text)) unicode_form_detail::NormalizeNotAscii(text, form);
}

// Whether NormalizeUnicodeForm would leave text as it is.
bool IsInUnicodeForm(TextView text, UnicodeForm form);

}  // namespace tesmar::cli
