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

// As FoldedAscii, and "É" as "é": the table of a folder whose letters
// with a case go beyond A to Z.
inline std::string FoldedBeyondAscii(std::string name) {
  name = FoldedAscii(std::move(name));
  for (std::size_t at = name.find("\xC3\x89"); at != std::string::npos; at = name.find("\xC3\x89", at)) {
    name[at + 1] = '\xA9';
  }
  return name;
}

// The name stored in the open folder fd that name reaches ignoring case
// (as folded tells), or name itself when none does.
inline std::string StoredSpelling(int fd, const char* name, std::string (*folded)(std::string) = &FoldedAscii) {
  DIR* listing = ::fdopendir(::openat(fd, ".", O_RDONLY | O_DIRECTORY));
  std::string found = name;
  while (const dirent* entry = ::readdir(listing)) {
    if (folded(entry->d_name) == folded(name)) found = entry->d_name;
  }
  ::closedir(listing);
  return found;
}

}  // namespace tesmar::testing
