#include "bounded_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tesmar::cli {

std::size_t BoundedFile::Readable(std::uint64_t offset, std::size_t count) const {
  if (offset >= size_) return 0;
  return static_cast<std::size_t>(std::min<std::uint64_t>({count, size_ - offset, budgetLeft_}));
}

std::size_t BoundedFile::ReadAt(std::uint64_t offset, void* into, std::size_t count) {
  const std::size_t wanted = Readable(offset, count);
  auto* bytes = static_cast<unsigned char*>(into);
  std::size_t done = 0;
  while (done < wanted) {
    const ssize_t got = ::pread(fd_, bytes + done, wanted - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // an error, or the file was cut short meanwhile
    done += static_cast<std::size_t>(got);
  }
  budgetLeft_ -= done;
  return done;
}

std::size_t BoundedFile::Read(void* into, std::size_t count) {
  const std::size_t done = ReadAt(position_, into, count);
  position_ += done;
  return done;
}

}  // namespace tesmar::cli
