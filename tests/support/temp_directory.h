// A real temporary directory for tests, removed with everything in it.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tesmar::testing {

// name -> contents of every entry of folder ("/" for a directory), "." and
// ".." left out.
std::map<std::string, std::string> SnapshotOf(const std::filesystem::path& folder);

class TempDirectory {
 public:
  TempDirectory();
  ~TempDirectory();
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Creates a file with the given contents; the name is raw bytes.
  void WriteFile(const std::string& name, const std::string& contents) const;
  // Creates each file holding its own name, so that a snapshot shows where
  // it went.
  void WriteFilesHoldingTheirNames(const std::vector<std::string>& names) const;
  void MakeDirectory(const std::string& name) const;
  // name -> contents of every entry ("/" for a directory), "." and ".." left out.
  std::map<std::string, std::string> Snapshot() const { return SnapshotOf(path_); }

 private:
  std::filesystem::path path_;
};

}  // namespace tesmar::testing
