// Lossless conversion between the byte names of POSIX and UTF-16 texts.
// A byte that is not part of a well-formed UTF-8 sequence becomes the lone
// surrogate U+DC00 + byte (U+DC80..U+DCFF); on the way back exactly those
// units become the byte again, so every byte string survives the round trip.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tesmar/ascii_text.h"
#include "tesmar/name.h"
#include "tesmar/text_rules.h"

namespace tesmar {

Text DecodeName(std::string_view bytes);

// nullopt when text holds a lone surrogate other than an escaped byte:
// such a text cannot be written as a name.
std::optional<std::string> EncodeName(TextView text);

// The length of the well-formed UTF-8 sequence at bytes[i] (i < size) and
// its code point, or 0 where the sequence there is ill-formed (Unicode table 3-7).
std::size_t WellFormedSequence(std::string_view bytes, std::size_t i, char32_t& codePoint);

// How many units at the start of text are printable ASCII (U+0020 to U+007E).
std::size_t PrintableAsciiRun(TextView text);

// Writes the count ASCII units at units as count bytes to out.
void NarrowAscii(const char16_t* units, std::size_t count, char* out);

// The same into bytes, whose memory is reused from call to call; false
// (and bytes unspecified) where EncodeName gives nullopt.
bool EncodeNameInto(TextView text, std::string& bytes);

// The bytes of name, followed by a NUL: an ASCII name's own, any other
// encoded into buffer. nullopt where the name has no bytes, and where one
// of them would be a NUL, at which the kernel would take the name to end.
// Inline: both names of every rename pass through here.
inline std::optional<std::string_view> NameBytes(const Name& name, std::string& buffer) {
  if (name.HoldsNul()) return std::nullopt;
  if (name.IsAscii()) return name.AsciiBytes();
  if (!EncodeNameInto(name.WideUnits(), buffer)) return std::nullopt;
  return std::string_view(buffer);
}

}  // namespace tesmar
