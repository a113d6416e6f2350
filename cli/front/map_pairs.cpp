/*
 * Reads a rename map from a descriptor and splits it into pairs of an old path and a new name,
 * without copying the names. ReadMapPairs maps a non-empty regular file or reads anything else
 * into read, points bytes at the result, then ParseMapPairs takes it apart by lines or by NULs.
 * Each good pair is a pointer into bytes plus two 32-bit sizes, so bytes must stay in place for as
 * long as pairs is used. Each bad pair goes to malformed with its number. FirstPairs then finds,
 * by folder number and entry name, the first pair that names each entry.
 */
#include "map_pairs.h"


#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>

#include "format.h"
#include "language.h"
#include "shown.h"
#include "tesmar/posix_io.h"

namespace tesmar::cli {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Why a pair's two names cannot be a pair; empty when they can.
std::string PairProblem(std::string_view oldPath, std::string_view newName) {
  if (oldPath.empty()) return Translated("no old name");
  if (newName.empty()) return Translated("no new name");
  // MapPair keeps both sizes as uint32_t, so this bound keeps the parsers' casts exact.
  constexpr std::size_t kLongest = std::numeric_limits<std::uint32_t>::max();
  if (oldPath.size() > kLongest || newName.size() > kLongest) {
    return Translated("longer than any path or name can be");
  }
  // Only the new name is limited: the old path may reach into any folder, while the new name stays
  // in that entry's folder.
  if (newName.find('/') != std::string_view::npos) {
    return Format(Translated("the new name '%1' holds '/': a new name is a name in its entry's directory"),
                  {ShownArgument(newName)});
  }
  return {};
}

// Why a line of the format of lines is no pair; empty when it is one.
std::string LineProblem(std::string_view line, std::size_t number, std::size_t& tab) {
  // number counts from 1, so only the first line is checked.
  if (number == 1 && line.starts_with(kByteOrderMark)) {
    return Translated("it starts with a byte order mark: save the file without one");
  }
  // This catches files saved with CRLF line ends.
  if (line.ends_with('\r')) return Translated("a carriage return ends it: save the file with line feeds alone");
  if (line.find('\0') != std::string_view::npos) {
    return Translated("it holds a NUL byte, which no name can hold (-0 reads pairs that end with NUL)");
  }
  // The split is at the first TAB, so "a\tb\tc" gives old "a" and new "b\tc". tab is valid only
  // when the result is empty.
  tab = line.find('\t');
  if (tab == std::string_view::npos) return Translated("no TAB between the old name and the new");
  return {};
}

// A blank line holds no TAB, so it is malformed, but the feed that ends the last line yields no
// further empty line.
void ParseLines(MapPairs& pairs) {
  const std::string_view all = pairs.bytes;
  // Room for every line at once: the pairs are not moved as they grow.
  pairs.pairs.reserve(static_cast<std::size_t>(std::count(all.begin(), all.end(), '\n')) + 1);
  std::size_t number = 0;
  for (std::size_t start = 0; start < all.size();) {
    const void* found = std::memchr(all.data() + start, '\n', all.size() - start);
    // end is the index of the line feed, or the size of the bytes for a last line that has none.
    const std::size_t end = found != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found) - all.data())
                                             : all.size();
    const std::string_view line = all.substr(start, end - start);
    // This can pass the end by one when the last line has no feed, which ends the loop.
    start = end + 1;
    ++number;
    std::size_t tab = 0;
    std::string problem = LineProblem(line, number, tab);
    // PairProblem runs only after LineProblem has set tab.
    if (problem.empty()) problem = PairProblem(line.substr(0, tab), line.substr(tab + 1));
    if (!problem.empty()) {
      pairs.malformed.push_back({number, std::move(problem)});
      continue;
    }
    // For "a\tbc", tab is 1 and the new size is 4 - 1 - 1 = 2, which matches NewName skipping the
    // TAB.
    pairs.pairs.push_back({line.data(), static_cast<std::uint32_t>(tab), static_cast<std::uint32_t>(line.size() - tab - 1)});
  }
}

void ParseNulSeparated(MapPairs& pairs) {
  const std::string_view all = pairs.bytes;
  // Each pair holds two NULs, hence the halving.
  pairs.pairs.reserve(static_cast<std::size_t>(std::count(all.begin(), all.end(), '\0')) / 2 + 1);
  std::size_t number = 0;
  for (std::size_t start = 0; start < all.size();) {
    const std::size_t oldEnd = all.find('\0', start);
    ++number;
    // An old path with no NUL after it ends the bytes, so nothing can follow it and parsing stops.
    if (oldEnd == std::string_view::npos) {
      pairs.malformed.push_back({number, Translated("no new name")});
      return;
    }
    std::size_t newEnd = all.find('\0', oldEnd + 1);
    // The last new name may lack its closing NUL and then runs to the end.
    if (newEnd == std::string_view::npos) newEnd = all.size();
    const std::string_view oldPath = all.substr(start, oldEnd - start);
    const std::string_view newName = all.substr(oldEnd + 1, newEnd - oldEnd - 1);
    start = newEnd + 1;
    if (std::string problem = PairProblem(oldPath, newName); !problem.empty()) {
      pairs.malformed.push_back({number, std::move(problem)});
      continue;
    }
    // The NUL after the old path is the separator byte that NewName skips.
    pairs.pairs.push_back({oldPath.data(), static_cast<std::uint32_t>(oldPath.size()),
                           static_cast<std::uint32_t>(newName.size())});
  }
}

}  // namespace

// The format is kept for LineOf, which counts separators by it.
void ParseMapPairs(MapPairs& pairs, bool nullSeparated) {
  pairs.nullSeparated = nullSeparated;
  if (nullSeparated) {
    ParseNulSeparated(pairs);
  } else {
    ParseLines(pairs);
  }
}

std::size_t MapPairs::LineOf(const MapPair& pair) const {
  // Counts separators before the pair's start, so pair must point into bytes. With NULs each
  // earlier pair holds two: a pair after 4 NULs is pair 4 / 2 + 1 = 3. Malformed pairs still
  // count, so numbers agree with those in malformed.
  const auto before = static_cast<std::size_t>(std::count(bytes.data(), pair.start, nullSeparated ? '\0' : '\n'));
  return (nullSeparated ? before / 2 : before) + 1;
}

MapPairs::~MapPairs() {
  // Only a mapped file is unmapped; bytes held in read go with the string.
  if (mapped_ != nullptr) ::munmap(mapped_, mappedSize_);
}

int ReadMapPairs(int fd, bool nullSeparated, MapPairs& pairs, const PosixCalls& calls) {
  // A file is mapped with its pages read in at once: the pairs of 100,000
  // entries are not copied, and take no fault a page.
  struct stat status {};
  // Pipes, empty files and an fstat failure take the read path below, as does a failed map.
  if (calls.fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
    const auto size = static_cast<std::size_t>(status.st_size);
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (mapped != MAP_FAILED) {
      pairs.mapped_ = mapped;
      pairs.mappedSize_ = size;
      pairs.bytes = std::string_view(static_cast<const char*>(mapped), size);
      ParseMapPairs(pairs, nullSeparated);
      return 0;
    }
  }
  // 1 MiB blocks: the string grows by one block only once it is full.
  constexpr std::size_t kBlock = std::size_t{1} << 20;
  std::string& bytes = pairs.read;
  std::size_t used = 0;
  for (;;) {
    // After exactly 1 MiB is read, the string grows to 2 MiB for the next read.
    if (bytes.size() == used) bytes.resize(used + kBlock);
    const ssize_t got = ReadPastInterrupts(calls, fd, bytes.data() + used, bytes.size() - used);
    // On failure nothing is parsed; pairs keeps what it held before.
    if (got < 0) return errno;
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  // Drops the unfilled tail, so bytes covers only what was read.
  bytes.resize(used);
  // The pairs point into read, which must not change from here on.
  pairs.bytes = bytes;
  ParseMapPairs(pairs, nullSeparated);
  return 0;
}

// Examples: "d/a/" gives "a", "a" gives "a" since rfind's npos + 1 wraps to 0, and "/" gives "".
std::string_view EntryNameOf(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path.substr(path.rfind('/') + 1);
}

FirstPairs::FirstPairs(const std::vector<MapPair>& pairs, const std::vector<std::uint32_t>& folderOf)
    : pairs_(pairs), folderOf_(folderOf) {
  // At least twice as many slots as pairs and a power of two from 16, e.g. 100 pairs get 256, so
  // probing always reaches a free slot.
  std::size_t size = 16;
  while (size < 2 * pairs.size()) size *= 2;
  slots_.assign(size, 0);
  mask_ = size - 1;
}

std::optional<std::size_t> FirstPairs::Take(std::size_t position) {
  const std::string_view name = EntryNameOf(pairs_[position].OldPath());
  const std::uint32_t folder = folderOf_[position];
  // The folder is mixed into the name's hash so that one name in many folders spreads over the
  // table.
  std::size_t slot = (std::hash<std::string_view>{}(name) ^ (std::size_t{folder} * 0x9E3779B97F4A7C15U)) & mask_;
  // Linear probing: a match returns the earlier position and leaves the table unchanged.
  for (; slots_[slot] != 0; slot = (slot + 1) & mask_) {
    const std::size_t other = slots_[slot] - 1;
    if (folderOf_[other] == folder && EntryNameOf(pairs_[other].OldPath()) == name) return other;
  }
  // position + 1, since 0 marks a free slot.
  slots_[slot] = static_cast<std::uint32_t>(position + 1);
  return std::nullopt;
}

}  // namespace tesmar::cli
