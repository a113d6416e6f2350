// Properties of the text rules over any texts.
#include "fuzz_support.h"

namespace {

using tesmar::Text;

bool IsAsciiUpper(char16_t unit) { return unit >= u'A' && unit <= u'Z'; }
bool IsAsciiLower(char16_t unit) { return unit >= u'a' && unit <= u'z'; }

// Non-overlapping occurrences, leftmost first.
std::size_t Occurrences(const Text& text, const Text& find) {
  std::size_t count = 0;
  // The search resumes past each match, so "aa" occurs once in "aaa".
  for (std::size_t at = text.find(find); at != Text::npos; at = text.find(find, at + find.size())) ++count;
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tesmar;
  const std::vector<Text> texts = fuzz::Texts(data, size, 3);
  const Text& text = texts[0];
  const Text& find = texts[1];
  const Text& replacement = texts[2];

  const Text replaced = ReplaceAll(text, find, replacement);
  // An empty find text leaves the text unchanged.
  if (find.empty()) {
    FUZZ_CHECK(replaced == text);
  } else {
    const std::size_t n = Occurrences(text, find);
    // Each match trades find.size() units for replacement.size(); both sides add, so no unsigned
    // subtraction can wrap. For "abab", "b" to "xyz": n is 2 and the result "axyzaxyz" has 8
    // units, so 8 + 2 equals 4 + 6.
    FUZZ_CHECK(replaced.size() + n * find.size() == text.size() + n * replacement.size());
  }

  const Text upper = ToUpperAscii(text);
  const Text lower = ToLowerAscii(text);
  FUZZ_CHECK(upper.size() == text.size() && lower.size() == text.size());
  FUZZ_CHECK(ToUpperAscii(upper) == upper && ToLowerAscii(lower) == lower);
  // Mapping is idempotent, and either mapping gives the same result whichever case it starts from.
  FUZZ_CHECK(ToUpperAscii(lower) == upper && ToLowerAscii(upper) == lower);
  for (std::size_t i = 0; i < text.size(); ++i) {
    FUZZ_CHECK(!IsAsciiLower(upper[i]) && !IsAsciiUpper(lower[i]));
    if (!IsAsciiUpper(text[i]) && !IsAsciiLower(text[i])) FUZZ_CHECK(upper[i] == text[i] && lower[i] == text[i]);
  }

  const Text trimmed = TrimWhiteSpace(text);
  FUZZ_CHECK(TrimWhiteSpace(trimmed) == trimmed);
  FUZZ_CHECK(trimmed.empty() || (!IsWhiteSpace(trimmed.front()) && !IsWhiteSpace(trimmed.back())));
  // Only white space was taken off, and only at the ends.
  const std::size_t lead = text.empty() ? 0 : text.find(trimmed);
  FUZZ_CHECK(lead != Text::npos);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i < lead || i >= lead + trimmed.size()) FUZZ_CHECK(IsWhiteSpace(text[i]));
  }

  if (!find.empty()) {
    const Position last = FindLast(text, find[0]);
    const std::size_t expected = text.rfind(find[0]);
    // FindLast gives -1 where the unit is absent, else the same position as rfind.
    FUZZ_CHECK(last == (expected == Text::npos ? -1 : static_cast<Position>(expected)));
  }
  FUZZ_CHECK(TextEquals(text, find) == (text == find));
  FUZZ_CHECK(Concat(text, find) == text + find);
  return 0;
}
