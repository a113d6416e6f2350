// For test doubles of folders that ignore letter case: names folded as such
// a folder folds them, and the stored spelling that a name reaches.
#pragma once

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <string>

namespace tesmar::testing {

// A to Z as a to z.
inline std::string FoldedAscii(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  return name;
}

// The name stored in the open folder fd that name reaches ignoring case, or
// name itself when none does.
inline std::string StoredSpelling(int fd, const char* name) {
  DIR* listing = ::fdopendir(::openat(fd, ".", O_RDONLY | O_DIRECTORY));
  std::string found = name;
  while (const dirent* entry = ::readdir(listing)) {
    if (FoldedAscii(entry->d_name) == FoldedAscii(name)) found = entry->d_name;
  }
  ::closedir(listing);
  return found;
}

}  // namespace tesmar::testing
