// tesmar: one checked rename run of the engine over a directory, from a shell.
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "command_line.h"
#include "run.h"
#include "stop_signal.h"
#include "tesmar/name_encoding.h"
#include "tesmar/posix_file_system.h"
#include "version.h"

int main(int argc, char** argv) {
  using namespace tesmar::cli;
  FdOutput out(1);
  FdOutput err(2);
  try {
    InstallStopHandlers();
    if (argc <= 1) {
      // Nothing asked for: the usage, as for any other misuse.
      err.Write(UsageText());
      return kBadUsage;
    }
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const ParseResult parsed = ParseCommandLine(arguments);
    if (!parsed.error.empty()) {
      err.Write("tesmar: " + parsed.error + "\nTry 'tesmar --help' for more information.\n");
      return kBadUsage;
    }
    const CommandLine& line = parsed.commandLine;
    if (line.help) return out.Write(UsageText()) == 0 ? kDone : kRenameFailed;
    if (line.version) {
      return out.Write(std::string("tesmar ") + TESMAR_VERSION + "\n") == 0 ? kDone : kRenameFailed;
    }
    // Parsed, not yet carried out: refused, so that naming entries can never
    // rename the whole folder instead.
    const char* unsupported = !line.entries.empty() ? "an ENTRY operand"
                              : line.filesFrom      ? "--files-from"
                              : line.json           ? "--json"
                              : line.verbose        ? "--verbose"
                                                    : nullptr;
    if (unsupported != nullptr) {
      err.Write(std::string("tesmar: ") + unsupported + " is not supported yet\n");
      return kBadUsage;
    }
    tesmar::PosixFileSystem fileSystem(argc > 0 ? argv[0] : "tesmar");
    // The folder is opened once; everything after works through that one
    // descriptor, whatever happens to its path meanwhile.
    const int error = line.directoryGiven && line.directory.empty()
                          ? ENOENT
                          : fileSystem.Enter(line.directoryGiven ? line.directory : std::string());
    if (error != 0) {
      if (line.directoryGiven) {
        err.Write("tesmar: cannot enter the directory '" + Shown(tesmar::DecodeName(line.directory)) +
                  "': " + std::strerror(error) + "\n");
      } else {
        err.Write(std::string("tesmar: cannot open the working directory: ") + std::strerror(error) + "\n");
      }
      return kNoDirectory;
    }
    fileSystem.AllowReplaceRace(line.allowReplaceRace);
    return RunTesmar(line, fileSystem, out, err);
  } catch (const std::bad_alloc&) {
    err.Write("tesmar: out of memory\n");
    return kOutOfMemory;
  }
}
