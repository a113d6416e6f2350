// What a folder is known by, whatever path reaches it.
#pragma once

#include <cstdint>

namespace tesmar {

// A folder's device and inode: a folder moved or reached by another path
// is still found by them.
struct FolderIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FolderIdentity&) const = default;
};

}  // namespace tesmar
