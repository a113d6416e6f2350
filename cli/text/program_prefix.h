// Where the running program is installed: what it finds beside itself (its
// message catalogs, its metadata module) is looked for there, never where
// the environment or the working directory says.
#pragma once

#include <filesystem>
#include <optional>

namespace tesmar::cli {

// The folder above the program's own folder, from /proc/self/exe: /p for
// /p/bin/tesmar, and the build tree for its cli/tesmar. nullopt where the
// program's path cannot be read.
std::optional<std::filesystem::path> ProgramPrefix();

}  // namespace tesmar::cli
