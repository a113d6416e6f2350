#include "entry_metadata.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <span>
#include <string>
#include <string_view>

#include "bounded_file.h"
#include "clock_time.h"
#include "exif_taken.h"
#include "library_readers.h"
#include "movie_taken.h"

namespace tesmar::cli {
namespace {

class OpenedEntry {
 public:
  explicit OpenedEntry(int fd) : fd_(fd) {}
  ~OpenedEntry() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenedEntry(const OpenedEntry&) = delete;
  OpenedEntry& operator=(const OpenedEntry&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Never blocks (a FIFO put under the name meanwhile opens at once) and
// never follows a link; leaves the access time as it is where the owner
// lets us.
int OpenEntry(int folderFd, const char* name) {
  constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd = ::openat(folderFd, name, kFlags | O_NOATIME);
  if (fd < 0 && errno == EPERM) fd = ::openat(folderFd, name, kFlags);
  return fd;
}

// The brands of ISO base media files that are photos (HEIF, AVIF, Canon's
// CR3): their EXIF, which exiv2 reads, goes before a movie header.
bool IsPhotoBrand(std::span<const unsigned char> head) {
  if (head.size() < 12) return false;
  const std::string_view brand(reinterpret_cast<const char*>(head.data()) + 8, 4);
  for (const std::string_view photo : {"heic", "heix", "heif", "mif1", "msf1", "avif", "crx "}) {
    if (brand == photo) return true;
  }
  return false;
}

// Where a camera writes the EXIF dates of a JPEG: within the first KiB
// or so, before its maker note and its thumbnail.
constexpr std::size_t kFirstLook = 16 * 1024;

void ReadTaken(BoundedFile& file, std::string_view name, EntryMetadata& into, LibraryReadersSource& libraries) {
  into.taken = ExifTakenInHead(file.Head(kFirstLook));
  if (!into.taken && file.size() > kFirstLook) into.taken = ExifTakenInHead(file.Head());
  if (into.taken) return;
  const bool movie = LooksLikeMovie(file) && !IsPhotoBrand(file.Head());
  if (movie) {
    into.taken = MovieTaken(file);
    if (into.taken) return;
  }
  const LibraryReaders* readers = libraries.Readers();
  ClockTime taken;
  if (readers != nullptr && readers->photoTaken(file, name, taken)) {
    into.taken = taken;
  } else if (!movie && LooksLikeMovie(file)) {
    into.taken = MovieTaken(file);
  }
}

void ReadAudio(BoundedFile& file, std::string_view name, EntryMetadata& into, LibraryReadersSource& libraries) {
  if (const LibraryReaders* readers = libraries.Readers()) readers->audioTags(file, name, into);
}

}  // namespace

EntryMetadata ReadEntryMetadata(int folderFd, std::string_view name, const MetadataWanted& wanted,
                                LibraryReadersSource& libraries) {
  EntryMetadata result;
  if (!wanted.Any()) return result;
  const std::string path(name);
  struct stat listed {};
  if (path.empty() || path.find('/') != std::string::npos || path.find('\0') != std::string::npos ||
      ::fstatat(folderFd, path.c_str(), &listed, AT_SYMLINK_NOFOLLOW) != 0) {
    result.miss = MetadataMiss::CannotOpen;
    return result;
  }
  if (S_ISLNK(listed.st_mode)) {
    result.miss = MetadataMiss::SymbolicLink;
    return result;
  }
  if (!S_ISREG(listed.st_mode)) {
    result.miss = MetadataMiss::NotRegularFile;
    return result;
  }
  // The modification time alone needs no open.
  if (!wanted.taken && !wanted.audio) {
    result.mtime = LocalClockTime(listed.st_mtim.tv_sec);
    return result;
  }
  const OpenedEntry entry(OpenEntry(folderFd, path.c_str()));
  if (entry.fd() < 0) {
    // ELOOP: a link was put under the name since it was looked at.
    result.miss = errno == ELOOP ? MetadataMiss::Changed : MetadataMiss::CannotOpen;
    return result;
  }
  struct stat opened {};
  if (::fstat(entry.fd(), &opened) != 0) {
    result.miss = MetadataMiss::CannotOpen;
    return result;
  }
  if (opened.st_dev != listed.st_dev || opened.st_ino != listed.st_ino || !S_ISREG(opened.st_mode)) {
    result.miss = MetadataMiss::Changed;
    return result;
  }
  if (wanted.mtime) result.mtime = LocalClockTime(opened.st_mtim.tv_sec);
  BoundedFile file(entry.fd(), static_cast<std::uint64_t>(opened.st_size));
  if (wanted.taken) ReadTaken(file, name, result, libraries);
  if (wanted.audio) ReadAudio(file, name, result, libraries);
  return result;
}

}  // namespace tesmar::cli
