// A run the way the dialog makes it: one RunBatchRename over the current
// folder through PosixFileSystem, then the log box text written to stdout
// as UTF-8 ("\r\n" line ends and all). It takes tesmar's options, with
// their texts trimmed as the dialog trims its boxes.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "command_line.h"
#include "tesmar/batch_rename.h"
#include "tesmar/name_encoding.h"
#include "tesmar/posix_file_system.h"

int main(int argc, char** argv) {
  const tesmar::cli::ParseResult parsed =
      tesmar::cli::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "bench_dialog_way: %s\n", parsed.error.c_str());
    return 2;
  }
  tesmar::cli::CommandLine line = parsed.commandLine;
  // The dialog trims its boxes; the command line takes values as typed.
  for (tesmar::Text* text : {&line.options.prefix, &line.options.suffix, &line.options.findText,
                             &line.options.replacementText, &line.options.extensionFilter}) {
    *text = tesmar::TrimWhiteSpace(*text);
  }
  if (line.directoryGiven && ::chdir(line.directory.c_str()) != 0) {
    std::fprintf(stderr, "bench_dialog_way: %s: %s\n", line.directory.c_str(), std::strerror(errno));
    return 3;
  }
  tesmar::PosixFileSystem fileSystem(argv[0]);
  tesmar::RenameOptions options;
  static_cast<tesmar::NameRules&>(options) = line.options;
  const tesmar::BatchResult result = tesmar::RunBatchRename(options, fileSystem);
  const std::optional<std::string> text = tesmar::EncodeName(result.text);
  if (text) std::fwrite(text->data(), 1, text->size(), stdout);
  if (std::fflush(stdout) != 0) return 1;
  if (result.failure) {
    const std::optional<std::string> message = tesmar::EncodeName(result.failure->Message());
    std::fprintf(stderr, "%s\n", message ? message->c_str() : "rename failed");
    return 1;
  }
  return result.listed ? 0 : 3;
}
