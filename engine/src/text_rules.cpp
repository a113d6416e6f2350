/*
 * Provides small helpers over UTF-16 text views: white-space tests and trimming, clamped
 * substrings, find-and-replace, ASCII-only case mapping and concatenation. ReplaceAll counts the
 * matches to size its result once, then leaves the matching itself to AppendReplaceAll. Both
 * therefore replace the same non-overlapping matches from left to right.
 */
#include "tesmar/text_rules.h"

#include <algorithm>
#include <cstddef>

namespace tesmar {

// Below 0x100 only 0x09 to 0x0D, space and 0xA0 count. Above it, only the listed units and 0x2000
// to 0x200A count.
bool IsWhiteSpace(char16_t unit) {
  if (unit < 0x0100) {
    return (unit >= 0x0009 && unit <= 0x000D) || unit == 0x0020 || unit == 0x00A0;
  }
  switch (unit) {
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return unit >= 0x2000 && unit <= 0x200A;
  }
}

// The end is trimmed first, and the begin scan stops at end, so all-white-space text gives an
// empty view.
TextView TrimmedView(TextView text) {
  std::size_t end = text.size();
  while (end > 0 && IsWhiteSpace(text[end - 1])) --end;
  std::size_t begin = 0;
  while (begin < end && IsWhiteSpace(text[begin])) ++begin;
  return text.substr(begin, end - begin);
}

Text TrimWhiteSpace(TextView text) { return Text(TrimmedView(text)); }

Position FindLast(TextView text, char16_t unit) {
  const std::size_t found = text.rfind(unit);
  return found == TextView::npos ? kNotFound : static_cast<Position>(found);
}

// Out-of-range values are clamped rather than rejected. For example, with five units, start -2 and
// count 3 give units 0 to 2, and start 4 with count 10 gives one unit.
Text SubText(TextView text, std::int32_t start, std::int32_t count) {
  // 64-bit arithmetic so that start + count cannot overflow.
  const std::int64_t length = static_cast<std::int64_t>(text.size());
  const std::int64_t s = std::min<std::int64_t>(std::max<std::int64_t>(start, 0), length);
  const std::int64_t e = std::min<std::int64_t>(s + std::max<std::int64_t>(count, 0), length);
  return Text(text.substr(static_cast<std::size_t>(s), static_cast<std::size_t>(e - s)));
}

// An empty find returns the text unchanged rather than matching everywhere.
Text ReplaceAll(TextView text, TextView find, TextView replacement) {
  if (find.empty()) return Text(text);

  // First pass: count the occurrences so that the result is sized once.
  std::size_t occurrences = 0;
  for (std::size_t p = text.find(find); p != TextView::npos; p = text.find(find, p + find.size())) {
    ++occurrences;
  }
  if (occurrences == 0) return Text(text);

  Text result;
  // Exact size: each match removes find.size() units and adds replacement.size() units.
  result.reserve(text.size() - occurrences * find.size() + occurrences * replacement.size());
  AppendReplaceAll(result, text, find, replacement);
  return result;
}

void AppendReplaceAll(Text& out, TextView text, TextView find, TextView replacement) {
  if (find.empty()) {
    out.append(text);
    return;
  }
  std::size_t copied = 0;
  // Searching resumes after the previous match, so matches never overlap. For example, "aaaa" with
  // find "aa" and replacement "b" gives "bb".
  for (std::size_t p = text.find(find); p != TextView::npos; p = text.find(find, copied)) {
    out.append(text.substr(copied, p - copied)).append(replacement);
    copied = p + find.size();
  }
  out.append(text.substr(copied));
}

// Only a to z move by 0x20, and every other unit, including non-ASCII letters, is returned as it
// is.
char16_t ToUpperAscii(char16_t unit) {
  return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - 0x20) : unit;
}

char16_t ToLowerAscii(char16_t unit) {
  return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit + 0x20) : unit;
}

Text ToUpperAscii(TextView text) {
  Text result(text);
  for (char16_t& unit : result) unit = ToUpperAscii(unit);
  return result;
}

Text ToLowerAscii(TextView text) {
  Text result(text);
  for (char16_t& unit : result) unit = ToLowerAscii(unit);
  return result;
}

bool TextEquals(TextView a, TextView b) { return a == b; }

Text Concat(TextView a, TextView b) {
  Text result;
  result.reserve(a.size() + b.size());
  result.append(a);
  result.append(b);
  return result;
}

}  // namespace tesmar
