// Numbers for the entries of a folder, and the {n} texts that show them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "natural_order.h"
#include "tesmar/name_rules.h"

namespace tesmar::cli {

// The orders of --sort.
enum class SortOrder {
  Natural = 0,  // CompareNatural
  Name = 1,              // code units
  ModificationTime = 2,  // oldest first; equal times in natural order
  Size = 3,              // smallest first; equal sizes in natural order
};

// The value of --sort for each order, by position.
inline constexpr std::array<std::string_view, 4> kSortOrderNames = {"natural", "name", "mtime", "size"};

std::optional<SortOrder> SortOrderFromName(TextView name);

struct NumberingOptions {
  std::uint64_t start = 1;
  std::uint64_t step = 1;
  SortOrder order = SortOrder::Natural;
  bool reverse = false;  // the whole order turned round, equal keys too
};

// Reads the value of --number, "START[:STEP]" (START from 0, STEP from 1,
// decimal ASCII digits). An empty value leaves start and step as they are.
// Returns an error text for after "tesmar: ", or empty.
std::string ParseNumberValue(TextView value, NumberingOptions& options);

struct NumberingResult;

// Whether a qualifying entry, by its name, shows a number in its new name:
// only those are counted. Empty: every one.
using TakesNumber = std::function<bool(TextView name)>;

// The number of each numbered entry of one folder, by name and, when
// NumberEntries made them, by position in the listing it numbered.
class EntryNumbers {
 public:
  static constexpr std::size_t kNoEntry = static_cast<std::size_t>(-1);

  std::optional<std::uint64_t> Of(TextView name) const;
  // The number of the entry at position of the numbered listing; nullopt
  // for an entry without one. Only where KnowsPositions().
  std::optional<std::uint64_t> AtPosition(std::size_t position) const {
    if (position >= byPosition_.size() || byPosition_[position] == kNoEntry) return std::nullopt;
    return numbered_[byPosition_[position]].number;
  }
  bool KnowsPositions() const { return knowsPositions_; }
  std::size_t Count() const { return numbered_.size(); }
  void Set(Text name, std::uint64_t number);

 private:
  friend NumberingResult NumberEntries(const Listing&, const RenameOptions&, std::size_t,
                                       const NumberingOptions&, const EntryFactsReader&, const TakesNumber&);
  struct Numbered {
    std::size_t offset;  // of the name in names_
    std::size_t length;
    std::uint64_t number;
  };
  // Every name in one text: a folder's numbers cost no allocation a name.
  Text names_;
  std::vector<Numbered> numbered_;
  std::vector<std::size_t> byPosition_;  // into numbered_, or kNoEntry
  bool knowsPositions_ = false;
  // Made at the first look-up by name, which a run never needs.
  mutable std::unordered_map<TextView, std::uint64_t> byName_;
  mutable bool byNameMade_ = false;
};

struct NumberingResult {
  EntryNumbers numbers;
  // Empty, or the error text for after "tesmar: " (the numbers pass the
  // largest one); nothing is numbered then.
  std::string error;
  // An entry whose facts could not be read, and the errno value; nothing is
  // numbered then.
  std::optional<Text> unreadable;
  int unreadableError = 0;
};

// Numbers the entries of one folder's listing that qualify for a new name
// (QualifiesForNewName, and not the program's own file at position ownFile,
// as OwnFilePosition finds it) and that takesNumber takes, in the order
// asked for: the first gets start, each next one step more. facts is asked
// only for mtime and size order, once per numbered entry.
NumberingResult NumberEntries(const Listing& listing, const RenameOptions& options, std::size_t ownFile,
                              const NumberingOptions& numbering, const EntryFactsReader& facts,
                              const TakesNumber& takesNumber = {});

}  // namespace tesmar::cli
