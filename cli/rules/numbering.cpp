#include "numbering.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <tuple>

#include "format.h"
#include "language.h"

namespace tesmar::cli {
namespace {

constexpr int kWidestNumber = 20;  // the digits of the largest 64-bit number

bool IsDigit(char16_t unit) { return unit >= u'0' && unit <= u'9'; }
// The escapes of a replacement that take a braced argument: \x{41},
// \o{101}, \N{U+41}.
bool TakesBraces(char16_t unit) { return unit == u'x' || unit == u'o' || unit == u'N'; }

struct Placeholder {
  std::size_t at = 0;
  std::size_t length = 0;
  int width = 0;        // 0: as many digits as the number has
  bool quoted = false;  // within \Q...\E of a replacement: the digits as they are
  bool bad = false;     // "{n:" without a good width and "}"
};

// The placeholder that starts at text[at] ('{'), if any.
std::optional<Placeholder> PlaceholderAt(TextView text, std::size_t at) {
  if (text.size() - at < 3 || text[at + 1] != u'n') return std::nullopt;
  if (text[at + 2] == u'}') return Placeholder{at, 3, 0, false, false};
  if (text[at + 2] != u':') return std::nullopt;
  Placeholder placeholder{at, 3, 0, false, true};
  std::size_t end = at + 3;
  int width = 0;
  while (end < text.size() && IsDigit(text[end]) && width <= kWidestNumber) {
    width = width * 10 + (text[end] - u'0');
    ++end;
  }
  if (end == at + 3 || end == text.size() || text[end] != u'}' || width < 1 || width > kWidestNumber) {
    return placeholder;
  }
  placeholder.length = end + 1 - at;
  placeholder.width = width;
  placeholder.bad = false;
  return placeholder;
}

// Calls found with each placeholder of text, in order. In a replacement of
// PCRE2's extended syntax, what it reads itself is stepped over: escapes
// ("\x{41}" whole), "$$" and the "${" of a group; within \Q...\E every
// unit is literal, and a placeholder there is marked quoted. A case escape
// (\U, \u, \E...) just before a placeholder leaves it a placeholder.
template <typename Found>
void ForEachPlaceholder(TextView text, bool replacementSyntax, Found&& found) {
  bool quoted = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const char16_t unit = text[i];
    if (replacementSyntax && unit == u'\\' && i + 1 < text.size()) {
      const char16_t next = text[i + 1];
      if (quoted) {
        if (next == u'E') {
          quoted = false;
          i += 2;
          continue;
        }
      } else {
        if (next == u'Q') {
          quoted = true;
          i += 2;
          continue;
        }
        std::size_t end = i + 2;
        if (TakesBraces(next) && end < text.size() && text[end] == u'{') {
          const std::size_t close = text.find(u'}', end);
          end = close == TextView::npos ? text.size() : close + 1;
        }
        i = end;
        continue;
      }
    }
    if (replacementSyntax && !quoted && unit == u'$' && i + 1 < text.size() &&
        (text[i + 1] == u'$' || text[i + 1] == u'{')) {
      i += 2;
      continue;
    }
    if (unit == u'{') {
      if (std::optional<Placeholder> placeholder = PlaceholderAt(text, i)) {
        placeholder->quoted = quoted;
        if (!found(*placeholder)) return;
        i += placeholder->length;
        continue;
      }
    }
    ++i;
  }
}

// The units of number in decimal, at least width of them.
std::size_t DecimalDigits(std::uint64_t number, int width, char (&digits)[kWidestNumber]) {
  char plain[kWidestNumber];
  const std::to_chars_result written = std::to_chars(plain, plain + kWidestNumber, number);
  const auto length = static_cast<std::size_t>(written.ptr - plain);
  const std::size_t padded = std::max(length, static_cast<std::size_t>(width));
  std::fill(digits, digits + (padded - length), '0');
  std::copy(plain, plain + length, digits + (padded - length));
  return padded;
}

// Reads a whole decimal number of ASCII digits; nullopt when text is not
// one or the number is too large.
std::optional<std::uint64_t> WholeNumber(TextView text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char16_t unit : text) {
    if (!IsDigit(unit)) return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(unit - u'0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::optional<SortOrder> SortOrderFromName(TextView name) {
  for (std::size_t position = 0; position < kSortOrderNames.size(); ++position) {
    const std::string_view known = kSortOrderNames[position];
    if (std::equal(name.begin(), name.end(), known.begin(), known.end(),
                   [](char16_t unit, char c) { return unit == static_cast<unsigned char>(c); })) {
      return static_cast<SortOrder>(position);
    }
  }
  return std::nullopt;
}

std::string ParseNumberValue(TextView value, NumberingOptions& options) {
  if (value.empty()) return {};
  const std::size_t colon = value.find(u':');
  const std::optional<std::uint64_t> start = WholeNumber(value.substr(0, colon));
  std::optional<std::uint64_t> step = options.step;
  if (colon != TextView::npos) step = WholeNumber(value.substr(colon + 1));
  if (!start || !step) {
    return "--number takes START[:STEP]: whole numbers, START from 0 and STEP from 1, each at most "
           "18446744073709551615";
  }
  if (*step == 0) return Translated("the STEP of --number must be 1 or more");
  options.start = *start;
  options.step = *step;
  return {};
}

std::optional<std::uint64_t> EntryNumbers::Of(TextView name) const {
  if (!byNameMade_) {
    byName_.clear();
    byName_.reserve(numbered_.size());
    for (const Numbered& entry : numbered_) {
      byName_.emplace(TextView(names_).substr(entry.offset, entry.length), entry.number);
    }
    byNameMade_ = true;
  }
  const auto found = byName_.find(name);
  if (found == byName_.end()) return std::nullopt;
  return found->second;
}

void EntryNumbers::Set(Text name, std::uint64_t number) {
  numbered_.push_back(Numbered{names_.size(), name.size(), number});
  names_.append(name);
  // The views of the look-up may point into the old text.
  byName_.clear();
  byNameMade_ = false;
}

NumberingResult NumberEntries(const Listing& listing, const RenameOptions& options, std::size_t ownFile,
                              const NumberingOptions& numbering, const EntryFactsReader& facts,
                              const TakesNumber& takesNumber) {
  NumberingResult result;
  struct Numbered {
    NaturalKey key;
    std::size_t position;  // in listing
    std::size_t offset;    // of its text in units
    std::size_t size;      // of its text
  };
  std::vector<Numbered> numbered;
  Text scratch;
  std::size_t unitCount = 0;
  for (std::size_t position = 0; position < listing.size(); ++position) {
    const Name& name = listing[position];
    const TextView text = name.View(scratch);
    if (position == ownFile || !QualifiesForNewName(text, u"", options)) continue;
    if (takesNumber && !takesNumber(text)) continue;
    numbered.push_back(Numbered{{}, position, unitCount, text.size()});
    unitCount += text.size();
  }
  // The numbered names as texts, in one block: the sort compares them again
  // and again.
  Text units;
  units.reserve(unitCount);
  for (const Numbered& entry : numbered) listing[entry.position].AppendTo(units);
  const auto textOf = [&](const Numbered& entry) { return TextView(units.data() + entry.offset, entry.size); };

  const bool byFacts = numbering.order == SortOrder::ModificationTime || numbering.order == SortOrder::Size;
  std::vector<EntryFacts> factsAt;
  if (byFacts) {
    factsAt.resize(listing.size());
    for (const Numbered& entry : numbered) {
      if (const int error = facts(Text(textOf(entry)), factsAt[entry.position]); error != 0) {
        result.unreadable = Text(textOf(entry));
        result.unreadableError = error;
        return result;
      }
    }
  }
  if (numbering.order != SortOrder::Name) {
    for (Numbered& entry : numbered) entry.key = NaturalKeyOf(textOf(entry));
  }
  const auto natural = [&](const Numbered& a, const Numbered& b) {
    if (a.key != b.key) return a.key < b.key;
    return CompareNatural(textOf(a), textOf(b)) < 0;
  };
  switch (numbering.order) {
    case SortOrder::Natural:
      std::sort(numbered.begin(), numbered.end(), natural);
      break;
    case SortOrder::Name:
      std::sort(numbered.begin(), numbered.end(),
                [&](const Numbered& a, const Numbered& b) { return textOf(a) < textOf(b); });
      break;
    case SortOrder::ModificationTime:
      std::sort(numbered.begin(), numbered.end(), [&](const Numbered& a, const Numbered& b) {
        const EntryFacts& aFacts = factsAt[a.position];
        const EntryFacts& bFacts = factsAt[b.position];
        const auto aTime = std::tie(aFacts.modifiedSeconds, aFacts.modifiedNanoseconds);
        const auto bTime = std::tie(bFacts.modifiedSeconds, bFacts.modifiedNanoseconds);
        return aTime != bTime ? aTime < bTime : natural(a, b);
      });
      break;
    case SortOrder::Size:
      std::sort(numbered.begin(), numbered.end(), [&](const Numbered& a, const Numbered& b) {
        const std::uint64_t aSize = factsAt[a.position].size;
        const std::uint64_t bSize = factsAt[b.position].size;
        return aSize != bSize ? aSize < bSize : natural(a, b);
      });
      break;
  }
  if (numbering.reverse) std::reverse(numbered.begin(), numbered.end());

  const std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
  if (!numbered.empty() && numbered.size() - 1 > (largest - numbering.start) / numbering.step) {
    result.error = Translated("the numbers of --number would pass 18446744073709551615");
    return result;
  }
  EntryNumbers& numbers = result.numbers;
  // The block of texts is the numbers' own: each keeps its offset in it.
  numbers.names_ = std::move(units);
  numbers.numbered_.reserve(numbered.size());
  numbers.byPosition_.assign(listing.size(), EntryNumbers::kNoEntry);
  numbers.knowsPositions_ = true;
  std::uint64_t number = numbering.start;
  for (std::size_t k = 0; k < numbered.size(); ++k) {
    if (k != 0) number += numbering.step;
    numbers.byPosition_[numbered[k].position] = numbers.numbered_.size();
    numbers.numbered_.push_back(EntryNumbers::Numbered{numbered[k].offset, numbered[k].size, number});
  }
  return result;
}

std::string CheckNumberedText(TextView text, std::string_view option, bool replacementSyntax) {
  std::string error;
  ForEachPlaceholder(text, replacementSyntax, [&](const Placeholder& placeholder) {
    if (placeholder.bad) {
      error = Format(Translated("the width W of {n:W} in %1 must be a number from 1 to 20"), {option});
    }
    return !placeholder.bad;
  });
  return error;
}

void AppendNumbered(Text& out, TextView text, std::uint64_t number, bool replacementSyntax) {
  std::size_t copied = 0;
  ForEachPlaceholder(text, replacementSyntax, [&](const Placeholder& placeholder) {
    out.append(text.substr(copied, placeholder.at - copied));
    copied = placeholder.at + placeholder.length;
    char digits[kWidestNumber];
    const std::size_t count = DecimalDigits(number, placeholder.width, digits);
    for (std::size_t k = 0; k < count; ++k) {
      if (replacementSyntax && !placeholder.quoted) {
        // "\x{35}" for 5: an escape ends a group number before it.
        out.append(u"\\x{3");
        out.push_back(static_cast<char16_t>(digits[k]));
        out.push_back(u'}');
      } else {
        out.push_back(static_cast<char16_t>(digits[k]));
      }
    }
    return true;
  });
  out.append(text.substr(copied));
}

}  // namespace tesmar::cli
