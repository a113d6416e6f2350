// Text operations of the rename engine. Every text is a sequence of UTF-16
// code units; lengths and positions count code units. Nothing here depends
// on a locale: the white-space set and the case mapping are fixed tables.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tesmar {

using Text = std::u16string;
using TextView = std::u16string_view;

// 0-based position; kNotFound stands for "nothing found".
using Position = std::int32_t;
inline constexpr Position kNotFound = -1;

bool IsWhiteSpace(char16_t unit);

Text TrimWhiteSpace(TextView text);

// The part of text that TrimWhiteSpace keeps, as a view of text.
TextView TrimmedView(TextView text);

Position FindLast(TextView text, char16_t unit);

// The units from start on, clamped: with s = min(max(start, 0), len) and
// e = min(s + max(count, 0), len) the result is text[s, e).
Text SubText(TextView text, std::int32_t start, std::int32_t count);

// Leftmost, non-overlapping occurrences; an empty find text replaces nothing.
Text ReplaceAll(TextView text, TextView find, TextView replacement);

// ReplaceAll(text, find, replacement) appended to out, without sizing it.
void AppendReplaceAll(Text& out, TextView text, TextView find, TextView replacement);

// Only A-Z and a-z change; the length never changes.
Text ToUpperAscii(TextView text);
Text ToLowerAscii(TextView text);
// The same mapping for one unit.
char16_t ToUpperAscii(char16_t unit);
char16_t ToLowerAscii(char16_t unit);

bool TextEquals(TextView a, TextView b);

Text Concat(TextView a, TextView b);

}  // namespace tesmar
