// The pairs of --map: entries and their new names, as raw bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "tesmar/posix_calls.h"

namespace tesmar::cli {

// One pair as read: views into the bytes of its MapPairs.
struct MapPair {
  std::string_view oldPath;  // an entry, named as an operand names it
  std::string_view newName;
  std::size_t line;  // its line, from 1; with NUL separators, its pair
};

// A line (or pair) that is no pair; message without the line.
struct MalformedPair {
  std::size_t line;
  std::string message;
};

struct MapPairs {
  std::string bytes;  // what was read; the pairs point into it
  std::vector<MapPair> pairs;
  std::vector<MalformedPair> malformed;
};

// Takes apart bytes already in pairs.bytes. One pair a line: OLD, a TAB,
// then NEW (split at the first TAB). nullSeparated: OLD and NEW each end
// with NUL, alternately, and may hold any other byte.
void ParseMapPairs(MapPairs& pairs, bool nullSeparated);

// Reads all of fd in large blocks into pairs.bytes and parses it. Returns
// 0 or the errno value of the read that failed.
int ReadMapPairs(int fd, bool nullSeparated, MapPairs& pairs, const PosixCalls& calls = PosixCalls::System());

}  // namespace tesmar::cli
