// Letter case by Unicode's default full case mapping, the same on every
// machine: ICU's root locale, never the user's.
#pragma once

#include <string_view>

#include "tesmar/text_rules.h"

namespace tesmar::cli {

// text with every letter in upper or lower case. A mapping may change the
// length ("ß" upper is "SS"); a sigma at the end of a word lowers to "ς".
// Units that stand for bytes that are not UTF-8 (U+DC80 to U+DCFF), like
// every lone surrogate, stay as they are. Throws std::bad_alloc when ICU
// runs out of memory.
void ChangeUnicodeCase(Text& text, bool upper);

// Whether two byte names are one under Unicode's simple case folding, code
// point by code point ("été" and "ÉTÉ", the Kelvin sign and "k"; never
// "straße" and "strasse"). Bytes that are not UTF-8 match only themselves.
bool SameBySimpleFolding(std::string_view one, std::string_view other);

}  // namespace tesmar::cli
