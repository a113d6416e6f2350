/*
 * Derives the install prefix from the running program's path by dropping its file name and then
 * its folder.
 */
#include "program_prefix.h"

#include <system_error>

namespace tesmar::cli {

std::optional<std::filesystem::path> ProgramPrefix() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return program.parent_path().parent_path();
}

}  // namespace tesmar::cli
