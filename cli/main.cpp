// tesmar: one checked rename run of the engine over a directory, from a shell.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "command_line.h"
#include "run.h"
#include "tesmar/posix_file_system.h"
#include "version.h"

int main(int argc, char** argv) {
  using namespace tesmar::cli;
  try {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const ParseResult parsed = ParseCommandLine(arguments);
    if (!parsed.error.empty()) {
      std::fprintf(stderr, "tesmar: %s\nTry 'tesmar --help' for more information.\n",
                   parsed.error.c_str());
      return kBadUsage;
    }
    const CommandLine& line = parsed.commandLine;
    if (line.help) {
      std::fputs(UsageText().c_str(), stdout);
      return kDone;
    }
    if (line.version) {
      std::printf("tesmar %s\n", TESMAR_VERSION);
      return kDone;
    }
    if (line.directoryGiven && ::chdir(line.directory.c_str()) != 0) {
      std::fprintf(stderr, "tesmar: cannot enter the directory '%s': %s\n", line.directory.c_str(),
                   std::strerror(errno));
      return kNoDirectory;
    }
    std::ios::sync_with_stdio(false);
    tesmar::PosixFileSystem fileSystem(argc > 0 ? argv[0] : "tesmar");
    return RunTesmar(line, fileSystem, std::cout, std::cerr);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s\n", Utf8(tesmar::kOutOfMemoryText).c_str());
    return kRenameFailed;
  }
}
