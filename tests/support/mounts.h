// Real mounted file systems for tests: an exFAT image through exfat-fuse, an
// ext4 image (optionally with a case-insensitive folder) and a FUSE
// pass-through that can refuse rename flags and hard links. Each one makes
// its own image, loop device and mount point, so tests in parallel processes
// do not meet, and takes all of it down in its destructor.
//
// When a file system cannot be mounted here (not root, no /dev/fuse, no loop
// devices, a tool or kernel feature missing), skipReason() says why and the
// test is expected to call GTEST_SKIP() << skipReason().
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tesmar::testing {

class Mount {
 public:
  virtual ~Mount();
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;

  // An empty writable folder inside the mount.
  const std::filesystem::path& path() const { return folder_; }
  const std::filesystem::path& mountPoint() const { return mountPoint_; }
  // Empty when mounted and ready.
  const std::string& skipReason() const { return skipReason_; }
  // "/dev/loopN" while one is attached for this mount, else empty.
  const std::string& loopDevice() const { return loopDevice_; }

 protected:
  explicit Mount(const std::string& kind);

  // Records why the mount is not usable; returns false for "return Fail(...)".
  bool Fail(std::string reason);
  bool RequireFuse();
  bool MakeImage(const std::filesystem::path& image, std::size_t bytes);
  bool AttachLoop(const std::filesystem::path& image);
  // Runs a tool to the end; its output goes into *output. False if it could
  // not be run or did not exit with 0.
  bool Run(const std::string& tool, const std::vector<std::string>& arguments,
           std::string* output);
  // Checks the mount is there and makes the test's folder on it.
  bool Mounted(const std::filesystem::path& folder);

  std::filesystem::path work_;  // image, mount point and backing files
  std::filesystem::path mountPoint_;
  std::filesystem::path folder_;
  std::string skipReason_;
  std::string loopDevice_;
  int loopFd_ = -1;
  bool mounted_ = false;
};

// exFAT on a loop device, mounted with mount.exfat-fuse.
class ExfatMount : public Mount {
 public:
  ExfatMount();
};

enum class CaseFolding { kOff, kOn };

// ext4 on a loop device. With CaseFolding::kOn the image has the casefold
// feature and path() is made case-insensitive (chattr +F) while empty.
class Ext4Mount : public Mount {
 public:
  explicit Ext4Mount(CaseFolding folding);
};

struct PassthroughOptions {
  bool refuseNoreplace = false;  // a rename with flags fails with EINVAL
  bool refuseLink = false;       // link fails with EPERM
};

// The tests' FUSE pass-through over a backing directory of its own.
class PassthroughMount : public Mount {
 public:
  explicit PassthroughMount(PassthroughOptions options = {});

  // The backing directory behind path(), to look at without the mount.
  const std::filesystem::path& backingPath() const { return backing_; }

 private:
  std::filesystem::path backing_;
};

// A small tmpfs holding one file, mounted read-only once it is written:
// every rename in path() fails with EROFS.
class ReadOnlyTmpfs : public Mount {
 public:
  ReadOnlyTmpfs(const std::string& name, const std::string& contents);
};

}  // namespace tesmar::testing
