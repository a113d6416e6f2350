// The entries named on the command line: operands and --files-from.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tesmar/posix_calls.h"

namespace tesmar::cli {

// An operand taken apart: the folder part as typed (empty: none) and the
// entry's name, its last component. Trailing slashes are not part of it:
// they only say that the entry must be a folder.
struct Operand {
  std::string folder;
  std::string name;
  bool namesFolder = false;
};

// The operand split, or nullopt with error set (without "tesmar: ") when it
// names no entry that can be renamed: empty, ".", "..", or "/" alone.
std::optional<Operand> SplitOperand(const std::string& operand, std::string& error);

// Reads the names of --files-from from fd: one a line, or each ended by NUL.
// Empty names (a blank line, the end after the last separator) are
// skipped. Returns 0 or the errno value of the read that failed.
int ReadNameList(int fd, bool nullSeparated, std::vector<std::string>& names,
                 const PosixCalls& calls = PosixCalls::System());

// The path of an operand's folder to open: base (the -C value, or empty for
// the working directory) joined with folder, unless folder is absolute.
std::string FolderPath(const std::string& base, const std::string& folder);

}  // namespace tesmar::cli
