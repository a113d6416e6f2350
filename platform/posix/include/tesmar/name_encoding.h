// Lossless conversion between the byte names of POSIX and UTF-16 texts.
// A byte that is not part of a well-formed UTF-8 sequence becomes the lone
// surrogate U+DC00 + byte (U+DC80..U+DCFF); on the way back exactly those
// units become the byte again, so every byte string survives the round trip.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tesmar/ascii_text.h"
#include "tesmar/text_rules.h"

namespace tesmar {

Text DecodeName(std::string_view bytes);

// nullopt when text holds a lone surrogate other than an escaped byte:
// such a text cannot be written as a name.
std::optional<std::string> EncodeName(TextView text);

// How many units at the start of text are printable ASCII (U+0020 to U+007E).
std::size_t PrintableAsciiRun(TextView text);

// Writes the count ASCII units at units as count bytes to out.
void NarrowAscii(const char16_t* units, std::size_t count, char* out);

// The same into bytes, whose memory is reused from call to call; false
// (and bytes unspecified) where EncodeName gives nullopt.
bool EncodeNameInto(TextView text, std::string& bytes);

}  // namespace tesmar
