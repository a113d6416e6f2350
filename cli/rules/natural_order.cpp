#include "natural_order.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <limits>
#include <string_view>

#include "tesmar/name.h"

namespace tesmar::cli {
namespace {

bool IsDigit(char16_t unit) { return unit >= u'0' && unit <= u'9'; }

// The units of an ASCII name, read from its bytes as they are held.
struct AsciiUnits {
  std::string_view bytes;
  std::size_t size() const { return bytes.size(); }
  char16_t operator[](std::size_t i) const { return static_cast<unsigned char>(bytes[i]); }
};

// Calls use with the units of name, each form read where it is held.
template <typename Use>
auto WithUnits(const Name& name, Use&& use) {
  if (name.IsAscii()) return use(AsciiUnits{name.AsciiBytes()});
  return use(name.WideUnits());
}

// Over any two sequences of units (a view of units, or the bytes of an
// ASCII name).
template <typename A, typename B>
int CompareUnits(const A& a, const B& b) {
  std::size_t i = 0;
  std::size_t j = 0;
  int zeros = 0;  // between equal values: the first run longer by its zeros goes first
  while (i < a.size() && j < b.size()) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      std::size_t aEnd = i;
      while (aEnd < a.size() && IsDigit(a[aEnd])) ++aEnd;
      std::size_t bEnd = j;
      while (bEnd < b.size() && IsDigit(b[bEnd])) ++bEnd;
      // Values of any length: without their leading zeros, the longer run
      // is the larger number, and runs of one length compare digit by digit.
      if (zeros == 0 && aEnd - i != bEnd - j) zeros = aEnd - i > bEnd - j ? -1 : 1;
      while (i + 1 < aEnd && a[i] == u'0') ++i;
      while (j + 1 < bEnd && b[j] == u'0') ++j;
      if (aEnd - i != bEnd - j) return aEnd - i < bEnd - j ? -1 : 1;
      for (; i < aEnd; ++i, ++j) {
        if (a[i] != b[j]) return a[i] < b[j] ? -1 : 1;
      }
      continue;
    }
    // A digit against any other unit: the units decide, so that every number
    // sits where its digits sit among the other units.
    if (a[i] != b[j]) return a[i] < b[j] ? -1 : 1;
    ++i;
    ++j;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  // Equal values and units: the texts differ in leading zeros alone, or not
  // at all.
  return zeros;
}

// Each unit and each run of digits is one field of the key, so the fields
// of two names stay aligned up to the first that differs: the end 0, a unit
// below U+007F its value plus 1 in 8 bits, any other 1 and its 16 bits
// (above them all), a run of digits the value of '0' plus 1 in 8 bits
// (where a unit of the other name compares with it as with any digit), then
// its length without leading zeros in 5 bits and its digits in 4 bits each.
// A run of 31 digits or more ends the key.
class NaturalKeyWriter {
 public:
  bool Full() const { return filled_ == 2; }

  // Appends the low bits of value (bits at most 32), as far as they fit.
  void Put(std::uint64_t value, int bits) {
    if (bits <= room_) {
      pending_ = (pending_ << bits) | value;
      room_ -= bits;
      return;
    }
    const int over = bits - room_;
    Store(room_ == 0 ? pending_ : (pending_ << room_) | (value >> over));
    pending_ = value & ((std::uint64_t{1} << over) - 1);
    room_ = 64 - over;
  }

  NaturalKey Key() const {
    NaturalKey key = key_;
    if (room_ < 64 && filled_ < 2) (filled_ == 0 ? key.high : key.low) = pending_ << room_;
    return key;
  }

 private:
  void Store(std::uint64_t word) {
    if (filled_ < 2) (filled_ == 0 ? key_.high : key_.low) = word;
    if (filled_ < 2) ++filled_;
  }

  NaturalKey key_;
  std::uint64_t pending_ = 0;  // the bits not yet stored, 64 - room_ of them
  int room_ = 64;
  int filled_ = 0;  // words of key_ stored
};

constexpr int kLongestKeyedRun = 30;

template <typename Units>
NaturalKey KeyOfUnits(const Units& name) {
  NaturalKeyWriter writer;
  std::size_t i = 0;
  while (i < name.size() && !writer.Full()) {
    const char16_t unit = name[i];
    if (!IsDigit(unit)) {
      if (unit < 0x7F) {
        writer.Put(unit + 1u, 8);
      } else {
        writer.Put(0x10000u | unit, 17);
      }
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < name.size() && IsDigit(name[end])) ++end;
    while (i + 1 < end && name[i] == u'0') ++i;
    writer.Put(u'0' + 1u, 8);
    const std::size_t length = end - i;
    if (length > kLongestKeyedRun) {
      writer.Put(kLongestKeyedRun + 1, 5);
      break;
    }
    writer.Put(length, 5);
    for (; i < end; ++i) writer.Put(static_cast<std::uint64_t>(name[i] - u'0'), 4);
  }
  return writer.Key();
}

// The key of an ASCII name, eight bytes at a time: the same fields as
// KeyOfUnits. Words are loaded within the name, the last one ending at its
// end, so a word past the name's end reads zeros there; a shorter name is
// read unit by unit.
class AsciiKeyReader {
 public:
  // Of a name of eight bytes or more.
  explicit AsciiKeyReader(std::string_view name)
      : bytes_(reinterpret_cast<const unsigned char*>(name.data())), size_(name.size()) {}

  NaturalKey Key() {
    std::size_t at = 0;
    while (at < size_ && !Full()) {
      const std::uint64_t word = WordAt(at);
      const std::uint64_t stops = DigitBytes(word) | ((word + kOnes) & kHighBits);  // a digit or U+007F
      const std::size_t plain = std::min<std::size_t>(FirstByte(stops), size_ - at);
      if (plain != 0) {
        // Each unit plus 1 in 8 bits, the first the highest.
        const int bits = static_cast<int>(8 * plain);
        Put((__builtin_bswap64(word) >> (64 - bits)) + (kOnes >> (64 - bits)), bits);
        at += plain;
      } else if (bytes_[at] == 0x7F) {
        Put(0x10000u | 0x7F, 17);
        ++at;
      } else if (!PutDigits(at, word)) {
        break;
      }
    }
    return filled_ == 0 ? NaturalKey{word_, 0} : NaturalKey{high_, word_};
  }

 private:
  static constexpr std::uint64_t kOnes = 0x0101010101010101;
  static constexpr std::uint64_t kHighBits = 0x8080808080808080;

  // The high bit of each byte that is a digit (every byte below 0x80).
  static std::uint64_t DigitBytes(std::uint64_t word) {
    return (word + kOnes * (0x80 - '0')) & ~(word + kOnes * (0x80 - '9' - 1)) & kHighBits;
  }
  // The high bit of each byte that is '0'.
  static std::uint64_t ZeroDigitBytes(std::uint64_t word) {
    const std::uint64_t other = word ^ (kOnes * '0');
    return ~((other + kOnes * 0x7F) | other) & kHighBits;
  }
  // The index of the first byte marked in marks, or 8.
  static std::size_t FirstByte(std::uint64_t marks) {
    return marks == 0 ? 8 : static_cast<std::size_t>(std::countr_zero(marks)) / 8;
  }
  // Eight bytes from at, the first in the lowest byte; zeros past the end.
  std::uint64_t WordAt(std::size_t at) const {
    if (at >= size_) return 0;
    std::uint64_t word;
    if (at + 8 <= size_) {
      std::memcpy(&word, bytes_ + at, sizeof word);
      return word;
    }
    std::memcpy(&word, bytes_ + size_ - 8, sizeof word);
    return word >> (8 * (at + 8 - size_));
  }

  // The run of digits at at, and at past it, word being the bytes from at.
  // False where the run ends the key.
  bool PutDigits(std::size_t& at, std::uint64_t word) {
    // Mostly the run is within word: then no byte is loaded again.
    std::size_t first = at + FirstByte(~ZeroDigitBytes(word) & kHighBits);
    std::uint64_t run = 0;  // the bytes from first, up to known
    std::size_t known = at + 8;
    if (first < known) {
      run = word >> (8 * (first - at));
    } else {
      std::size_t zeros;
      do {
        zeros = FirstByte(~ZeroDigitBytes(WordAt(first)) & kHighBits);
        first += zeros;
      } while (zeros == 8);
      run = WordAt(first);
      known = first + 8;
    }
    std::size_t end = first + FirstByte(~DigitBytes(run) & kHighBits);
    if (end == known) {
      std::size_t digits;
      do {
        digits = FirstByte(~DigitBytes(WordAt(end)) & kHighBits);
        end += digits;
      } while (digits == 8);
    }
    if (first == end) {  // a run of zeros alone: its last is its value
      --first;
      run = '0';
      known = end;
    }
    Put('0' + 1u, 8);
    const std::size_t length = end - first;
    at = end;
    if (length > kLongestKeyedRun) {
      Put(kLongestKeyedRun + 1, 5);
      return false;
    }
    Put(length, 5);
    for (std::size_t from = first; from < end && !Full(); from += 8) {
      const std::size_t digits = std::min<std::size_t>(8, end - from);
      const std::uint64_t bytes = from == first && first + digits <= known ? run : WordAt(from);
      const int bits = static_cast<int>(4 * digits);
      Put(PackedDigits(bytes - kOnes * '0', static_cast<int>(digits)) >> (32 - bits), bits);
    }
    return true;
  }

  // The first `digits` values of bytes (each below 10, the first in the
  // lowest byte) in 4 bits each, the first the highest of 32 bits.
  static std::uint64_t PackedDigits(std::uint64_t bytes, int digits) {
    std::uint64_t packed = __builtin_bswap64(bytes) & (~std::uint64_t{0} << (64 - 8 * digits));
    packed = ((packed >> 4) | packed) & 0x00FF00FF00FF00FF;
    packed = ((packed >> 8) | packed) & 0x0000FFFF0000FFFF;
    return ((packed >> 16) | packed) & 0x00000000FFFFFFFF;
  }

  // Appends the low bits of value (bits at most 64, value below 2^bits), as
  // far as they fit.
  void Put(std::uint64_t value, int bits) {
    if (bits < room_) {
      word_ |= value << (room_ - bits);
      room_ -= bits;
      return;
    }
    const int over = bits - room_;
    word_ |= value >> over;
    if (filled_++ == 0) {
      high_ = word_;
      word_ = over == 0 ? 0 : value << (64 - over);
      room_ = 64 - over;
    } else {
      room_ = 0;
    }
  }
  bool Full() const { return filled_ >= 2; }

  const unsigned char* bytes_;
  std::size_t size_;
  std::uint64_t high_ = 0;
  std::uint64_t word_ = 0;  // the word being filled, from its highest bit down
  int room_ = 64;           // its bits not yet filled
  int filled_ = 0;          // words filled
};

// A name's key and its position in the listing: what the sort moves.
struct KeyedPosition {
  NaturalKey key;
  std::uint32_t position;
};

// Moves each entry (and its id) to the place that sorted gives it:
// sorted[k].position is the entry that goes to place k. Each cycle of the
// permutation is followed once; a place done is marked as its own.
void Permute(Listing& entries, std::vector<std::uint64_t>& ids, std::vector<KeyedPosition>& sorted) {
  const bool withIds = ids.size() == entries.size();
  for (std::uint32_t start = 0; start < sorted.size(); ++start) {
    if (sorted[start].position == start) continue;
    // The place an entry moves to is the one the entry before it left:
    // each place is looked up in the listing once.
    Name* toPlace = &entries[start];
    Name held = std::move(*toPlace);
    const std::uint64_t heldId = withIds ? ids[start] : 0;
    std::uint32_t to = start;
    for (;;) {
      const std::uint32_t from = sorted[to].position;
      sorted[to].position = to;
      if (from == start) break;
      Name* const fromPlace = &entries[from];
      *toPlace = std::move(*fromPlace);
      if (withIds) ids[to] = ids[from];
      toPlace = fromPlace;
      to = from;
    }
    *toPlace = std::move(held);
    if (withIds) ids[to] = heldId;
  }
}

// The first position where a and b differ, or the length of the shorter.
std::size_t FirstDifference(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  std::size_t at = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // Eight bytes at a time: the lowest byte that differs is the first.
    for (; at + 8 <= common; at += 8) {
      std::uint64_t aWord;
      std::uint64_t bWord;
      std::memcpy(&aWord, a.data() + at, sizeof aWord);
      std::memcpy(&bWord, b.data() + at, sizeof bWord);
      if (aWord != bWord) return at + static_cast<std::size_t>(std::countr_zero(aWord ^ bWord)) / 8;
    }
  }
  while (at < common && a[at] == b[at]) ++at;
  return at;
}

// Two ASCII names, from where they first differ: all before is the same
// text, so its runs of digits are equal. There two units that are not
// digits decide, and so do two digits whose runs have as many digits left;
// anything else is compared in full.
int CompareAscii(std::string_view a, std::string_view b) {
  const std::size_t at = FirstDifference(a, b);
  const bool aEnds = at == a.size();
  const bool bEnds = at == b.size();
  if (aEnds || bEnds) {
    if (aEnds && bEnds) return 0;
    const bool digitAfter = aEnds ? IsDigit(static_cast<unsigned char>(b[at])) : IsDigit(static_cast<unsigned char>(a[at]));
    if (!digitAfter) return aEnds ? -1 : 1;
  } else {
    const bool aDigit = IsDigit(static_cast<unsigned char>(a[at]));
    const bool bDigit = IsDigit(static_cast<unsigned char>(b[at]));
    const int units = static_cast<unsigned char>(a[at]) < static_cast<unsigned char>(b[at]) ? -1 : 1;
    if (!aDigit && !bDigit) return units;
    if (aDigit && bDigit) {
      std::size_t aEnd = at + 1;
      std::size_t bEnd = at + 1;
      while (aEnd < a.size() && IsDigit(static_cast<unsigned char>(a[aEnd]))) ++aEnd;
      while (bEnd < b.size() && IsDigit(static_cast<unsigned char>(b[bEnd]))) ++bEnd;
      if (aEnd - at == bEnd - at) return units;
    }
  }
  return CompareUnits(AsciiUnits{a}, AsciiUnits{b});
}

// The order and the key over names, without widening the ASCII ones.
int CompareNames(const Name& a, const Name& b) {
  if (a.IsAscii() && b.IsAscii()) return CompareAscii(a.AsciiBytes(), b.AsciiBytes());
  return WithUnits(a, [&](const auto& aUnits) {
    return WithUnits(b, [&](const auto& bUnits) { return CompareUnits(aUnits, bUnits); });
  });
}

NaturalKey KeyOfName(const Name& name) {
  if constexpr (std::endian::native == std::endian::little) {
    if (name.IsAscii() && name.size() >= 8) return AsciiKeyReader(name.AsciiBytes()).Key();
  }
  return WithUnits(name, [](const auto& units) { return KeyOfUnits(units); });
}

// A file system often lists names in the order they were made, or the
// reverse of it, after "." and "..", and names were often made in their
// natural order. One look at each neighbour finds out; the names are then
// put in order without a sort: true. False: they are as they were.
bool OrderWithoutSort(Listing& entries, std::vector<std::uint64_t>& ids, bool withIds) {
  std::size_t dots = 0;
  while (dots < 2 && dots < entries.size() && (entries[dots] == u"." || entries[dots] == u"..")) ++dots;
  if (dots == 2 && CompareNames(entries[0], entries[1]) > 0) return false;
  const auto rest = entries.begin() + static_cast<std::ptrdiff_t>(dots);
  if (entries.end() - rest < 2) return rest == entries.end() || dots == 0 || CompareNames(entries[dots - 1], *rest) < 0;
  bool natural = true;
  bool reversed = true;
  auto previous = rest;
  for (auto next = std::next(previous); next != entries.end() && (natural || reversed); previous = next++) {
    // A listing holds no name twice.
    if (CompareNames(*previous, *next) < 0) {
      reversed = false;
    } else {
      natural = false;
    }
  }
  if (!natural && !reversed) return false;
  // The dots come first only where they are before every other name.
  if (dots != 0 && CompareNames(entries[dots - 1], natural ? *rest : entries.back()) > 0) return false;
  if (reversed) {
    std::reverse(rest, entries.end());
    if (withIds) std::reverse(ids.begin() + static_cast<std::ptrdiff_t>(dots), ids.end());
  }
  return true;
}

}  // namespace

int CompareNatural(TextView a, TextView b) { return CompareUnits(a, b); }

NaturalKey NaturalKeyOf(TextView name) { return KeyOfUnits(name); }

NaturalKey NaturalKeyOfName(const Name& name) { return KeyOfName(name); }

void SortNaturally(Listing& entries, std::vector<std::uint64_t>& ids) {
  // Positions of four bytes; a listing past them (which no check takes)
  // keeps its order.
  if (entries.size() < 2 || entries.size() > std::numeric_limits<std::uint32_t>::max()) return;
  if (OrderWithoutSort(entries, ids, ids.size() == entries.size())) return;
  std::vector<KeyedPosition> sorted;
  sorted.reserve(entries.size());
  std::uint32_t position = 0;
  for (const Name& name : entries) sorted.push_back(KeyedPosition{KeyOfName(name), position++});
  const auto before = [&](const KeyedPosition& a, const KeyedPosition& b) {
    return CompareNames(entries[a.position], entries[b.position]) < 0;
  };
  // By the keys alone, then only the names of equal keys in full.
  std::sort(sorted.begin(), sorted.end(), [](const KeyedPosition& a, const KeyedPosition& b) { return a.key < b.key; });
  for (auto run = sorted.begin(); run != sorted.end();) {
    auto end = std::next(run);
    while (end != sorted.end() && end->key == run->key) ++end;
    if (end - run > 1) std::sort(run, end, before);
    run = end;
  }
  Permute(entries, ids, sorted);
}

}  // namespace tesmar::cli
