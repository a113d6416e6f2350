/*
 * Splits operands and --files-from names into a folder part and an entry name, and joins folders
 * to the base directory. SplitOperand strips trailing slashes, splits at the last slash, and
 * rejects names that cannot be renamed. ReadNameList cuts a stream at separators. FolderPath
 * builds the path to open for a folder part.
 */
#include "operands.h"

#include <cerrno>

#include "format.h"
#include "language.h"
#include "shown.h"
#include "tesmar/posix_io.h"

namespace tesmar::cli {

// Examples: "d/a/" gives folder "d", name "a", namesFolder true. "/" keeps its one slash, so its
// name is empty and it is rejected.
std::optional<Operand> SplitOperand(const std::string& operand, std::string& error) {
  std::size_t end = operand.size();
  while (end > 1 && operand[end - 1] == '/') --end;
  const std::string path = operand.substr(0, end);
  const std::size_t slash = path.rfind('/');
  Operand split;
  // This is true exactly when slashes were stripped.
  split.namesFolder = end < operand.size();
  if (slash == std::string::npos) {
    split.name = path;
  } else {
    split.name = path.substr(slash + 1);
    // "/a" lies in "/"; "d//a" in "d".
    std::size_t folderEnd = slash;
    while (folderEnd > 0 && path[folderEnd - 1] == '/') --folderEnd;
    split.folder = folderEnd == 0 ? "/" : path.substr(0, folderEnd);
  }
  if (split.name.empty() || split.name == "." || split.name == "..") {
    error = operand.empty() ? "an empty operand names no entry"
                            : Format(Translated("'%1' names no entry that can be renamed (it ends in '%2')"),
                                     {ShownArgument(operand), split.name.empty() ? std::string("/") : ShownArgument(split.name)});
    return std::nullopt;
  }
  return split;
}

// Names are built byte by byte across reads of 64 KiB, so a name cut by a block boundary comes out
// whole.
int ReadNameList(int fd, bool nullSeparated, std::vector<std::string>& names, const PosixCalls& calls) {
  const char separator = nullSeparated ? '\0' : '\n';
  std::string pending;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ReadPastInterrupts(calls, fd, buffer, sizeof buffer);
    // Names read before the failure stay in names.
    if (got < 0) return errno;
    if (got == 0) break;
    for (ssize_t i = 0; i < got; ++i) {
      if (buffer[i] != separator) {
        pending += buffer[i];
      } else if (!pending.empty()) {
        names.push_back(std::move(pending));
        pending.clear();
      }
    }
  }
  // A last name with no separator after it is still kept.
  if (!pending.empty()) names.push_back(std::move(pending));
  return 0;
}

// Examples: ("b", "d") and ("b/", "d") give "b/d", ("b", "/x") gives "/x", and ("", "d") gives
// "d".
std::string FolderPath(const std::string& base, const std::string& folder) {
  if (folder.empty()) return base;
  if (folder.front() == '/' || base.empty()) return folder;
  return base.back() == '/' ? base + folder : base + "/" + folder;
}

}  // namespace tesmar::cli
