// Names may hold bytes that are not UTF-8: the name encoding gives each one
// as a lone surrogate (U+DC80 to U+DCFF). A Unicode step (normalising,
// transliterating) works on the runs of real text between them, each on its
// own, and never sees those units, which stay where they are.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>

#include "tesmar/text_rules.h"

namespace tesmar::cli {

// Whether the unit at text[at] is a surrogate without its partner: a byte
// that is not UTF-8, or no character at all.
inline bool IsLoneSurrogateAt(TextView text, std::size_t at) {
  const char16_t unit = text[at];
  if (unit >= 0xD800 && unit <= 0xDBFF) return at + 1 >= text.size() || text[at + 1] < 0xDC00 || text[at + 1] > 0xDFFF;
  if (unit >= 0xDC00 && unit <= 0xDFFF) return at == 0 || text[at - 1] < 0xD800 || text[at - 1] > 0xDBFF;
  return false;
}

// The length of the run of text from at that holds no lone surrogate.
inline std::size_t UnicodeRunFrom(TextView text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size() && !IsLoneSurrogateAt(text, end)) ++end;
  return end - at;
}

// Calls change(Text& run) on each run of text between lone surrogates and
// puts back what it makes of the run. A text without lone surrogates, every
// valid name, is changed in place with no copy.
template <typename Change>
void ChangeEachUnicodeRun(Text& text, Change&& change) {
  std::size_t first = UnicodeRunFrom(text, 0);
  if (first == text.size()) {
    change(text);
    return;
  }
  Text out;
  out.reserve(text.size());
  Text run;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t length = at == 0 ? first : UnicodeRunFrom(text, at);
    if (length > 0) {
      run.assign(text, at, length);
      change(run);
      out.append(run);
      at += length;
    }
    while (at < text.size() && IsLoneSurrogateAt(text, at)) out.push_back(text[at++]);
  }
  text = std::move(out);
}

}  // namespace tesmar::cli
