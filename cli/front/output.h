// Where the command line's output goes, and the buffer that writes it out
// in large pieces.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace tesmar::cli {

// Where a run's output goes. Every write is checked.
class Output {
 public:
  virtual ~Output() = default;
  // Writes all of bytes; on failure returns the errno value, else 0.
  virtual int Write(std::string_view bytes) = 0;
};

// A file descriptor: stdout or stderr.
class FdOutput final : public Output {
 public:
  explicit FdOutput(int fd) : fd_(fd) {}
  int Write(std::string_view bytes) override;

 private:
  int fd_;
};

// Collects the output in memory.
class StringOutput : public Output {
 public:
  int Write(std::string_view bytes) override {
    text += bytes;
    return 0;
  }
  std::string text;
};

// Takes the output and keeps none of it.
class DiscardedOutput final : public Output {
 public:
  int Write(std::string_view) override { return 0; }
};

// Collects output and writes it in large pieces: one write per line would
// cost more than the renames. After a failed write it takes nothing more.
class Lines {
 public:
  explicit Lines(Output& output) : output_(output), block_(kBlockSize, '\0') {}
  ~Lines() { Flush(); }
  Lines(const Lines&) = delete;
  Lines& operator=(const Lines&) = delete;

  // Room for size bytes at the end of the output, which the caller fills.
  char* Room(std::size_t size) {
    if (used_ + size > block_.size()) MakeRoom(size);
    char* const at = block_.data() + used_;
    used_ += size;
    return at;
  }
  // The same, with slack more bytes after them that the caller may write
  // over and that the next line's bytes take.
  char* Room(std::size_t size, std::size_t slack) {
    if (used_ + size + slack > block_.size()) MakeRoom(size + slack);
    char* const at = block_.data() + used_;
    used_ += size;
    return at;
  }
  // bytes and a line feed.
  void Add(std::string_view bytes) {
    char* const at = Room(bytes.size() + 1);
    std::copy(bytes.begin(), bytes.end(), at);
    at[bytes.size()] = '\n';
  }
  // 0, or the errno value of the first write that failed.
  int Flush() {
    if (error_ == 0 && used_ != 0) error_ = output_.Write(std::string_view(block_.data(), used_));
    used_ = 0;
    return error_;
  }
  int Error() const { return error_; }

 private:
  // Out of line: once a block, and kept out of the lines' inline paths.
  void MakeRoom(std::size_t size);

  static constexpr std::size_t kBlockSize = 1u << 16;
  Output& output_;
  // Filled up to used_: the block is sized once, not at every line.
  std::string block_;
  std::size_t used_ = 0;
  int error_ = 0;
};

}  // namespace tesmar::cli
