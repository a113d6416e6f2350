// Letter case by Unicode's default full case mapping, the same on every
// machine: ICU's root locale, never the user's.
#pragma once

#include "tesmar/text_rules.h"

namespace tesmar::cli {

// text with every letter in upper or lower case. A mapping may change the
// length ("ß" upper is "SS"); a sigma at the end of a word lowers to "ς".
// Units that stand for bytes that are not UTF-8 (U+DC80 to U+DCFF), like
// every lone surrogate, stay as they are. Throws std::bad_alloc when ICU
// runs out of memory.
void ChangeUnicodeCase(Text& text, bool upper);

}  // namespace tesmar::cli
