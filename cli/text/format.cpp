/*
 * Fills the numbered places %1 to %9 of a sentence with values in one pass, copying every other
 * character as it is, so that a translated sentence may put its parts in any order.
 */
#include "format.h"

namespace tesmar::cli {

std::string Format(std::string_view sentence, std::initializer_list<std::string_view> values) {
  std::string text;
  std::size_t size = sentence.size();
  for (const std::string_view value : values) size += value.size();
  text.reserve(size);
  for (std::size_t i = 0; i < sentence.size(); ++i) {
    const char c = sentence[i];
    if (c == '%' && i + 1 < sentence.size() && sentence[i + 1] >= '1' && sentence[i + 1] <= '9') {
      // %3 gives place 2, the third value; a digit past the values fails the test below, so the %
      // and then the digit are copied as text.
      const auto place = static_cast<std::size_t>(sentence[i + 1] - '1');
      if (place < values.size()) {
        text += values.begin()[place];
        ++i;
        continue;
      }
    }
    text += c;
  }
  return text;
}

}  // namespace tesmar::cli
