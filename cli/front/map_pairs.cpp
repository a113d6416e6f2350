#include "map_pairs.h"


#include <cerrno>
#include <cstring>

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
  if (newName.find('/') != std::string_view::npos) {
    return Format(Translated("the new name '%1' holds '/': a new name is a name in its entry's directory"),
                  {ShownArgument(newName)});
  }
  return {};
}

// Why a line of the format of lines is no pair; empty when it is one.
std::string LineProblem(std::string_view line, std::size_t number, std::size_t& tab) {
  if (number == 1 && line.starts_with(kByteOrderMark)) {
    return Translated("it starts with a byte order mark: save the file without one");
  }
  if (line.ends_with('\r')) return Translated("a carriage return ends it: save the file with line feeds alone");
  if (line.find('\0') != std::string_view::npos) {
    return Translated("it holds a NUL byte, which no name can hold (-0 reads pairs that end with NUL)");
  }
  tab = line.find('\t');
  if (tab == std::string_view::npos) return Translated("no TAB between the old name and the new");
  return {};
}

void ParseLines(MapPairs& pairs) {
  const std::string_view all = pairs.bytes;
  std::size_t number = 0;
  for (std::size_t start = 0; start < all.size();) {
    const void* found = std::memchr(all.data() + start, '\n', all.size() - start);
    const std::size_t end = found != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found) - all.data())
                                             : all.size();
    const std::string_view line = all.substr(start, end - start);
    start = end + 1;
    ++number;
    std::size_t tab = 0;
    std::string problem = LineProblem(line, number, tab);
    if (problem.empty()) problem = PairProblem(line.substr(0, tab), line.substr(tab + 1));
    if (!problem.empty()) {
      pairs.malformed.push_back({number, std::move(problem)});
      continue;
    }
    pairs.pairs.push_back({line.substr(0, tab), line.substr(tab + 1), number});
  }
}

void ParseNulSeparated(MapPairs& pairs) {
  const std::string_view all = pairs.bytes;
  std::size_t number = 0;
  for (std::size_t start = 0; start < all.size();) {
    const std::size_t oldEnd = all.find('\0', start);
    ++number;
    if (oldEnd == std::string_view::npos) {
      pairs.malformed.push_back({number, Translated("no new name")});
      return;
    }
    std::size_t newEnd = all.find('\0', oldEnd + 1);
    if (newEnd == std::string_view::npos) newEnd = all.size();
    const std::string_view oldPath = all.substr(start, oldEnd - start);
    const std::string_view newName = all.substr(oldEnd + 1, newEnd - oldEnd - 1);
    start = newEnd + 1;
    if (std::string problem = PairProblem(oldPath, newName); !problem.empty()) {
      pairs.malformed.push_back({number, std::move(problem)});
      continue;
    }
    pairs.pairs.push_back({oldPath, newName, number});
  }
}

}  // namespace

void ParseMapPairs(MapPairs& pairs, bool nullSeparated) {
  if (nullSeparated) {
    ParseNulSeparated(pairs);
  } else {
    ParseLines(pairs);
  }
}

int ReadMapPairs(int fd, bool nullSeparated, MapPairs& pairs, const PosixCalls& calls) {
  constexpr std::size_t kBlock = std::size_t{1} << 20;
  std::string& bytes = pairs.bytes;
  std::size_t used = bytes.size();
  for (;;) {
    if (bytes.size() - used < kBlock / 2) bytes.resize(used + kBlock);
    const ssize_t got = ReadPastInterrupts(calls, fd, bytes.data() + used, bytes.size() - used);
    if (got < 0) {
      bytes.resize(used);
      return errno;
    }
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  bytes.resize(used);
  ParseMapPairs(pairs, nullSeparated);
  return 0;
}

}  // namespace tesmar::cli
