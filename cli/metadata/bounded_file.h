// An opened regular file read at any offset, but never more than a budget
// of bytes in all: the libraries that parse it may seek where they like,
// and a hostile file cannot make them read it whole. Small reads are served
// from a window read ahead, so a parser that reads byte by byte costs a
// system call per window, not per byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace tesmar::cli {

class BoundedFile {
 public:
  // What the readers of one entry may read of it together, read-ahead included.
  static constexpr std::uint64_t kReadBudget = std::uint64_t{8} << 20;
  static constexpr std::size_t kWindow = 64 * 1024;

  // fd stays the caller's; size is the file's size when it was opened.
  BoundedFile(int fd, std::uint64_t size, std::uint64_t budget = kReadBudget)
      : fd_(fd), size_(size), budgetLeft_(budget) {}

  std::uint64_t size() const { return size_; }
  std::uint64_t position() const { return position_; }
  std::uint64_t budgetLeft() const { return budgetLeft_; }
  // Any offset; past the end, reads give nothing.
  void Seek(std::uint64_t offset) { position_ = offset; }

  // Reads up to count bytes at the position and moves past them; fewer at
  // the end of the file, once the budget is spent, or on an error.
  std::size_t Read(void* into, std::size_t count);
  // The same at offset, leaving the position as it is.
  std::size_t ReadAt(std::uint64_t offset, void* into, std::size_t count);
  // How many bytes a read of count at offset would give at most.
  std::size_t Readable(std::uint64_t offset, std::size_t count) const;
  // The first bytes of the file, at least most of them where the file and
  // the budget have them and up to a window, as held in the window (read
  // into it first where it holds another part, or fewer of them); valid
  // until the next read. A parser that needs only the first bytes reads
  // no more.
  std::span<const unsigned char> Head(std::size_t most = kWindow);

 private:
  // Bytes of the file read from the disk, within the budget.
  std::size_t ReadFromDisk(std::uint64_t offset, unsigned char* into, std::size_t count);
  std::size_t InWindow(std::uint64_t offset) const;

  int fd_;
  std::uint64_t size_;
  std::uint64_t budgetLeft_;
  std::uint64_t position_ = 0;
  std::unique_ptr<unsigned char[]> window_;  // kWindow bytes once a read needs them
  std::size_t windowSize_ = 0;                // of them read from the file
  std::uint64_t windowStart_ = 0;
};

}  // namespace tesmar::cli
