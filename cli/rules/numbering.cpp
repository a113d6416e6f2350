/*
 * Numbers the entries of one folder in a chosen order, and reads the values of --sort and --number
 * that set that order up. NumberEntries keeps the entries that qualify and copies their names into
 * one block of text. For mtime and size order it reads each entry's facts. It then sorts, with
 * natural order breaking ties, and hands the block to an EntryNumbers whose records keep offsets
 * into it. EntryNumbers builds its look-up by name only at the first Of, and Set drops that
 * look-up, since appending can move the block its views point into.
 */
#include "numbering.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <tuple>

#include "format.h"
#include "language.h"

namespace tesmar::cli {
namespace {

bool IsDigit(char16_t unit) { return unit >= u'0' && unit <= u'9'; }

// Reads a whole decimal number of ASCII digits; nullopt when text is not
// one or the number is too large.
std::optional<std::uint64_t> WholeNumber(TextView text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char16_t unit : text) {
    if (!IsDigit(unit)) return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(unit - u'0');
    // Keeps value * 10 + digit within 64 bits: with value 1844674407370955161, digit 5 passes
    // (limit 1844674407370955161) and digit 6 gives nullopt (limit 1844674407370955160).
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::optional<SortOrder> SortOrderFromName(TextView name) {
  for (std::size_t position = 0; position < kSortOrderNames.size(); ++position) {
    const std::string_view known = kSortOrderNames[position];
    // An exact, case-sensitive match; the position found becomes the enum value, so
    // kSortOrderNames must list the names in the enum's order.
    if (std::equal(name.begin(), name.end(), known.begin(), known.end(),
                   [](char16_t unit, char c) { return unit == static_cast<unsigned char>(c); })) {
      return static_cast<SortOrder>(position);
    }
  }
  return std::nullopt;
}

std::string ParseNumberValue(TextView value, NumberingOptions& options) {
  if (value.empty()) return {};
  // Without a colon, substr(0, npos) is the whole value and step keeps options.step: "5" sets
  // start 5, "0:3" sets start 0 and step 3, and "5:" fails because the empty step reads as
  // nullopt.
  const std::size_t colon = value.find(u':');
  const std::optional<std::uint64_t> start = WholeNumber(value.substr(0, colon));
  std::optional<std::uint64_t> step = options.step;
  if (colon != TextView::npos) step = WholeNumber(value.substr(colon + 1));
  if (!start || !step) {
    return "--number takes START[:STEP]: whole numbers, START from 0 and STEP from 1, each at most "
           "18446744073709551615";
  }
  if (*step == 0) return Translated("the STEP of --number must be 1 or more");
  // options change only after both numbers have passed, so a refused value leaves them as they
  // were.
  options.start = *start;
  options.step = *step;
  return {};
}

std::optional<std::uint64_t> EntryNumbers::Of(TextView name) const {
  // The keys are views into names_; where a name was set twice, emplace keeps the number it met
  // first.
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
    // The offset is counted before the block exists; the block is built from numbered in this same
    // order, so each offset finds its own name.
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
    // Indexed by listing position, so the sort comparators look facts up by entry.position; the
    // first unreadable entry stops the whole numbering.
    factsAt.resize(listing.size());
    for (const Numbered& entry : numbered) {
      if (const int error = facts(Text(textOf(entry)), factsAt[entry.position]); error != 0) {
        result.unreadable = Text(textOf(entry));
        result.unreadableError = error;
        return result;
      }
    }
  }
  // Name order compares only the texts, so its keys stay zero and unused.
  if (numbering.order != SortOrder::Name) {
    for (Numbered& entry : numbered) entry.key = NaturalKeyOf(textOf(entry));
  }
  const auto natural = [&](const Numbered& a, const Numbered& b) {
    // Only equal keys pay for a full CompareNatural.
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
  // Reversing after the sort also turns round the ties that natural order broke.
  if (numbering.reverse) std::reverse(numbered.begin(), numbered.end());

  const std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
  // The last number is start + (count - 1) * step, checked without overflowing: start = max - 2,
  // step 1 and 4 entries gives 3 > 2, an error.
  if (!numbered.empty() && numbered.size() - 1 > (largest - numbering.start) / numbering.step) {
    result.error = Translated("the numbers of --number would pass 18446744073709551615");
    return result;
  }
  EntryNumbers& numbers = result.numbers;
  // The block of texts is the numbers' own: each keeps its offset in it.
  numbers.names_ = std::move(units);
  numbers.numbered_.reserve(numbered.size());
  // Sized to the whole listing, so AtPosition takes any listing position, and unnumbered ones stay
  // kNoEntry.
  numbers.byPosition_.assign(listing.size(), EntryNumbers::kNoEntry);
  numbers.knowsPositions_ = true;
  std::uint64_t number = numbering.start;
  for (std::size_t k = 0; k < numbered.size(); ++k) {
    // The first entry in sorted order gets start, and each later one step more.
    if (k != 0) number += numbering.step;
    numbers.byPosition_[numbered[k].position] = numbers.numbered_.size();
    numbers.numbered_.push_back(EntryNumbers::Numbered{numbered[k].offset, numbered[k].size, number});
  }
  return result;
}

}  // namespace tesmar::cli
