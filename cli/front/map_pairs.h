// The pairs of --map: entries and their new names, as raw bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tesmar/posix_calls.h"

namespace tesmar::cli {

// One pair as read, in the bytes of its MapPairs: OLD, one separator
// byte, then NEW. Small, as 100,000 of them are held at once.
struct MapPair {
  const char* start;
  std::uint32_t oldSize;
  std::uint32_t newSize;

  // An entry, named as an operand names it.
  std::string_view OldPath() const { return {start, oldSize}; }
  std::string_view NewName() const { return {start + oldSize + 1, newSize}; }
};

// A line (or pair) that is no pair; message without the line.
struct MalformedPair {
  std::size_t line;
  std::string message;
};

class MapPairs {
 public:
  MapPairs() = default;
  MapPairs(const MapPairs&) = delete;
  MapPairs& operator=(const MapPairs&) = delete;
  ~MapPairs();

  // What was read, mapped or held in read; the pairs point into it.
  std::string_view bytes;
  std::string read;
  std::vector<MapPair> pairs;
  std::vector<MalformedPair> malformed;
  bool nullSeparated = false;

  // The line of pair, from 1; with NUL separators, its pair.
  std::size_t LineOf(const MapPair& pair) const;

 private:
  friend int ReadMapPairs(int, bool, MapPairs&, const PosixCalls&);
  void* mapped_ = nullptr;
  std::size_t mappedSize_ = 0;
};

// Takes apart pairs.bytes. One pair a line: OLD, a TAB, then NEW (split at
// the first TAB). nullSeparated: OLD and NEW each end with NUL,
// alternately, and may hold any other byte.
void ParseMapPairs(MapPairs& pairs, bool nullSeparated);

// Reads all of fd into pairs (a file is mapped whole, anything else read in
// large blocks) and parses it. Returns 0 or the errno value of the read
// that failed.
int ReadMapPairs(int fd, bool nullSeparated, MapPairs& pairs, const PosixCalls& calls = PosixCalls::System());

// The name of the entry of an old path: its last component, without the
// slashes that end the path.
std::string_view EntryNameOf(std::string_view path);

// Which pair first names each entry, an entry being its folder (by
// number) and its name: a table of open addressing over the pairs'
// positions, one hash of each name.
class FirstPairs {
 public:
  // folderOf: each pair's folder, set for a pair before it is taken.
  FirstPairs(const std::vector<MapPair>& pairs, const std::vector<std::uint32_t>& folderOf);

  // The earlier pair that names the entry of the pair at position, if any;
  // else the pair at position is that entry's from now on.
  std::optional<std::size_t> Take(std::size_t position);

 private:
  const std::vector<MapPair>& pairs_;
  const std::vector<std::uint32_t>& folderOf_;
  std::vector<std::uint32_t> slots_;  // a position + 1; 0: free
  std::size_t mask_ = 0;
};

}  // namespace tesmar::cli
