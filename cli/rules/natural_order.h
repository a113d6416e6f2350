// The natural order of names: runs of ASCII digits compare by their value,
// everything else by code units. It is the order of --sort natural and the
// order in which a run plans and shows a folder's entries.
#pragma once

#include <cstdint>
#include <vector>

#include "tesmar/file_system.h"

namespace tesmar::cli {

// Negative, 0 or positive as a comes before, with or after b in natural
// order. Names equal but for leading zeros: the first run of digits that
// is longer goes first, so "IMG_001", "IMG_01", "IMG_1". 0 only for equal
// texts: the order is total.
int CompareNatural(TextView a, TextView b);

// The leading part of a name's natural order as a 128-bit number: where
// two keys differ, CompareNatural orders the names the same way; equal
// keys say nothing. A sort compares the keys and only their ties in full.
struct NaturalKey {
  std::uint64_t high = 0;
  std::uint64_t low = 0;

  friend bool operator==(const NaturalKey&, const NaturalKey&) = default;
  friend bool operator<(const NaturalKey& a, const NaturalKey& b) {
    return a.high != b.high ? a.high < b.high : a.low < b.low;
  }
};

NaturalKey NaturalKeyOf(TextView name);

// Puts entries in natural order, and ids with them when there are as many
// (an entry's id stays beside its name). In place: beside the listing, a
// key and a position of each name, given back before it returns.
void SortNaturally(Listing& entries, std::vector<std::uint64_t>& ids);

}  // namespace tesmar::cli
