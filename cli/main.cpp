// tesmar: one rename run of the engine over a directory, from a shell.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "command_line.h"
#include "tesmar/batch_rename.h"
#include "tesmar/name_encoding.h"
#include "tesmar/posix_file_system.h"
#include "version.h"

namespace {

using tesmar::Text;
using tesmar::TextView;

enum ExitStatus { kDone = 0, kRenameFailed = 1, kBadUsage = 2, kNoDirectory = 3 };

// UTF-8 of a text; a unit that no byte string can hold shows as U+FFFD.
std::string Utf8(TextView text) {
  if (std::optional<std::string> bytes = tesmar::EncodeName(text)) return std::move(*bytes);
  std::string shown;
  for (char16_t unit : text) {
    const std::optional<std::string> one = tesmar::EncodeName(TextView(&unit, 1));
    shown += one ? *one : "\xEF\xBF\xBD";
  }
  return shown;
}

class Output {
 public:
  explicit Output(std::FILE* stream) : stream_(stream) {}
  ~Output() { Flush(); }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  void Line(TextView text) {
    buffer_ += Utf8(text);
    buffer_ += '\n';
    if (buffer_.size() >= (1u << 16)) Flush();
  }
  void Flush() {
    if (!buffer_.empty()) std::fwrite(buffer_.data(), 1, buffer_.size(), stream_);
    buffer_.clear();
    std::fflush(stream_);
  }

 private:
  std::FILE* stream_;
  std::string buffer_;
};

Text RenameLine(TextView marker, const tesmar::PlannedRename& rename) {
  Text line(marker);
  line += rename.oldName;
  line += u" 改名为：";
  line += rename.newName;
  return line;
}

constexpr TextView kDoneMarker = u"成功->  ";
constexpr TextView kPreviewMarker = u"预览->  ";

int DryRun(const tesmar::cli::CommandLine& line, tesmar::FileSystem& fileSystem,
           const std::string& shownDirectory) {
  const std::optional<Text> directory = fileSystem.CurrentDirectory();
  const auto entries = directory ? fileSystem.ListEntries(*directory) : std::nullopt;
  if (!entries) {
    std::fprintf(stderr, "tesmar: cannot list the directory '%s'\n", shownDirectory.c_str());
    return kNoDirectory;
  }
  const auto plan = tesmar::PlanRenames(*entries, fileSystem.OwnFileName(), line.options);
  Output out(stdout);
  for (const auto& rename : plan) out.Line(RenameLine(kPreviewMarker, rename));
  if (plan.empty()) out.Line(tesmar::kNothingDoneText);
  return kDone;
}

int Run(const tesmar::cli::CommandLine& line, tesmar::FileSystem& fileSystem,
        const std::string& shownDirectory) {
  const tesmar::BatchResult result = tesmar::RunBatchRename(line.options, fileSystem);
  if (!result.listed) {
    std::fprintf(stderr, "tesmar: cannot list the directory '%s'\n", shownDirectory.c_str());
    return kNoDirectory;
  }
  Output out(stdout);
  for (const auto& rename : result.renamed) out.Line(RenameLine(kDoneMarker, rename));
  if (result.failure) {
    out.Flush();
    std::fprintf(stderr, "%s\n", Utf8(result.failure->Message()).c_str());
    return kRenameFailed;
  }
  if (result.renamed.empty()) out.Line(tesmar::kNothingDoneText);
  return kDone;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const tesmar::cli::ParseResult parsed = tesmar::cli::ParseCommandLine(arguments);
    if (!parsed.error.empty()) {
      std::fprintf(stderr, "tesmar: %s\nTry 'tesmar --help' for more information.\n",
                   parsed.error.c_str());
      return kBadUsage;
    }
    const tesmar::cli::CommandLine& line = parsed.commandLine;
    if (line.help) {
      std::fputs(tesmar::cli::UsageText().c_str(), stdout);
      return kDone;
    }
    if (line.version) {
      std::printf("tesmar %s\n", TESMAR_VERSION);
      return kDone;
    }
    std::string shownDirectory = ".";
    if (line.directoryGiven) {
      shownDirectory = line.directory;
      if (::chdir(line.directory.c_str()) != 0) {
        std::fprintf(stderr, "tesmar: cannot enter the directory '%s': %s\n", line.directory.c_str(),
                     std::strerror(errno));
        return kNoDirectory;
      }
    }
    tesmar::PosixFileSystem fileSystem(argc > 0 ? argv[0] : "tesmar");
    return line.dryRun ? DryRun(line, fileSystem, shownDirectory)
                       : Run(line, fileSystem, shownDirectory);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s\n", Utf8(tesmar::kOutOfMemoryText).c_str());
    return kRenameFailed;
  }
}
