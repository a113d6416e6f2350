/*
 * Creates a uniquely named directory under the system temporary path and lets tests write files
 * and subdirectories into it. The destructor removes the whole tree and ignores any error.
 * SnapshotOf reads one level of a folder into a name-to-contents map, so a test can compare a
 * directory's whole state with one equality check.
 */
#include "temp_directory.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tesmar::testing {

TempDirectory::TempDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tesmar-test-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in place, so pattern must be a mutable string, and it is
  // read back after the call.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDirectory::~TempDirectory() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void TempDirectory::WriteFile(const std::string& name, const std::string& contents) const {
  std::ofstream file(path_ / name, std::ios::binary);
  file << contents;
  // The stream is checked after writing, so a failure to open or to write throws.
  if (!file) throw std::runtime_error("cannot write " + name);
}

void TempDirectory::WriteFilesHoldingTheirNames(const std::vector<std::string>& names) const {
  for (const std::string& name : names) WriteFile(name, name);
}

void TempDirectory::MakeDirectory(const std::string& name) const {
  std::filesystem::create_directory(path_ / name);
}

std::map<std::string, std::string> SnapshotOf(const std::filesystem::path& folder) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    // Subdirectories are marked "/" and are not descended into.
    if (entry.is_directory()) {
      entries[name] = "/";
      continue;
    }
    std::ifstream file(entry.path(), std::ios::binary);
    std::ostringstream contents;
    contents << file.rdbuf();
    entries[name] = contents.str();
  }
  return entries;
}

}  // namespace tesmar::testing
