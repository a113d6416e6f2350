/*
 * Reads a file under a byte budget, with one cached window. Every disk read goes through
 * ReadFromDisk, which caps it by the file size and budgetLeft_ and charges what arrived; bytes
 * served from the window cost nothing. ReadAt serves from the window, reads a request of a window
 * or more straight into the caller's buffer, and refills the window for smaller ones. Read moves
 * position_ by what ReadAt gave; Head keeps the file's first bytes in the window.
 */
#include "bounded_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tesmar::cli {

// Example: a window at 100 holding 50 gives 30 for offset 120 and 0 for offset 150.
std::size_t BoundedFile::InWindow(std::uint64_t offset) const {
  if (offset < windowStart_ || offset - windowStart_ >= windowSize_) return 0;
  return static_cast<std::size_t>(windowSize_ - (offset - windowStart_));
}

std::size_t BoundedFile::Readable(std::uint64_t offset, std::size_t count) const {
  if (offset >= size_) return 0;
  // The budget plus what the window holds is the bound, as window bytes are free.
  return static_cast<std::size_t>(std::min<std::uint64_t>({count, size_ - offset, budgetLeft_ + InWindow(offset)}));
}

std::size_t BoundedFile::ReadFromDisk(std::uint64_t offset, unsigned char* into, std::size_t count) {
  const std::size_t wanted = offset >= size_ ? 0
                                             : static_cast<std::size_t>(std::min<std::uint64_t>(
                                                   {count, size_ - offset, budgetLeft_}));
  std::size_t done = 0;
  while (done < wanted) {
    const ssize_t got = ::pread(fd_, into + done, wanted - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // an error, or the file was cut short meanwhile
    done += static_cast<std::size_t>(got);
  }
  // The budget is charged only what arrived, so a short read at an early end costs no more than it
  // gave.
  budgetLeft_ -= done;
  return done;
}

std::size_t BoundedFile::ReadAt(std::uint64_t offset, void* into, std::size_t count) {
  auto* bytes = static_cast<unsigned char*>(into);
  std::size_t done = 0;
  while (done < count) {
    const std::uint64_t at = offset + done;
    if (const std::size_t held = InWindow(at)) {
      const std::size_t taken = std::min(held, count - done);
      std::memcpy(bytes + done, window_.get() + (at - windowStart_), taken);
      done += taken;
      continue;
    }
    if (at >= size_ || budgetLeft_ == 0) break;  // keep the window that is held
    // A request of a window or more bypasses the window and leaves it as it was.
    if (count - done >= kWindow) return done + ReadFromDisk(at, bytes + done, count - done);
    // Not cleared first: only the bytes read are ever looked at.
    if (!window_) window_.reset(new unsigned char[kWindow]);
    windowSize_ = ReadFromDisk(at, window_.get(), kWindow);
    windowStart_ = at;
    if (windowSize_ == 0) break;
  }
  return done;
}

std::span<const unsigned char> BoundedFile::Head(std::size_t most) {
  // most is capped at kWindow, the size of the window's buffer.
  most = std::min(most, kWindow);
  if (windowStart_ == 0 && windowSize_ != 0) {
    // The first bytes are held: only those that most asks for beyond them are read.
    if (windowSize_ < most) {
      windowSize_ += ReadFromDisk(windowSize_, window_.get() + windowSize_, most - windowSize_);
    }
    // The whole held window is returned, which may be longer than most.
    return {window_.get(), windowSize_};
  }
  if (size_ == 0 || budgetLeft_ == 0) return {};  // keep the window that is held
  if (!window_) window_.reset(new unsigned char[kWindow]);
  windowStart_ = 0;
  windowSize_ = ReadFromDisk(0, window_.get(), most);
  return {window_.get(), windowSize_};
}

std::size_t BoundedFile::Read(void* into, std::size_t count) {
  const std::size_t done = ReadAt(position_, into, count);
  position_ += done;
  return done;
}

}  // namespace tesmar::cli
