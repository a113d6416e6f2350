/*
 * FdOutput writes through the system calls, and Lines flushes before growing its block for an
 * oversized line.
 */
#include "output.h"

#include "tesmar/posix_io.h"

namespace tesmar::cli {

int FdOutput::Write(std::string_view bytes) { return WriteAllTo(PosixCalls::System(), fd_, bytes); }

void Lines::MakeRoom(std::size_t size) {
  Flush();
  if (size > block_.size()) block_.resize(size);
}

}  // namespace tesmar::cli
