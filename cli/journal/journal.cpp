/*
 * Holds what the journal's parts share: listing a folder's entries through ReadEntries, keeping
 * the names that end in a suffix, and building a JournalError from a sentence, a path and an errno
 * value.
 */
#include "journal.h"

#include <cstring>
#include <utility>

#include "format.h"
#include "language.h"
#include "shown.h"
#include "tesmar/posix_io.h"

namespace tesmar::cli {
namespace {

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

}  // namespace

std::optional<std::vector<std::string>> ListFolder(const PosixCalls& calls, int folderFd, int& error) {
  std::vector<std::string> names;
  // ReadEntries gives every entry, "." and ".." included, and those two are dropped here; the
  // inode number it passes is not used.
  error = ReadEntries(calls, folderFd, [&](std::string_view name, ino_t) {
    if (name != "." && name != "..") names.emplace_back(name);
  });
  // A listing that stopped part-way is no listing.
  if (error != 0) return std::nullopt;
  return names;
}

std::optional<std::vector<std::string>> NamesEndingIn(const PosixCalls& calls, int folderFd,
                                                      std::string_view suffix, int& error) {
  std::optional<std::vector<std::string>> names = ListFolder(calls, folderFd, error);
  if (!names) return std::nullopt;
  std::vector<std::string> ending;
  for (const std::string& name : *names) {
    // The suffix is stripped: "x.partial" with ".partial" gives "x", and a name that is only the
    // suffix gives an empty string.
    if (EndsWith(name, suffix)) ending.push_back(name.substr(0, name.size() - suffix.size()));
  }
  return ending;
}

JournalError ErrorOf(std::string_view sentence, std::string_view path, int error) {
  // busy and untrusted stay false: this is for plain system-call failures.
  return JournalError{Format(sentence, {ShownPath(path), SystemReason(error)}), error, false};
}

}  // namespace tesmar::cli
