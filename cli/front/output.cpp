#include "output.h"

#include "tesmar/posix_io.h"

namespace tesmar::cli {

int FdOutput::Write(std::string_view bytes) { return WriteAllTo(PosixCalls::System(), fd_, bytes); }

}  // namespace tesmar::cli
