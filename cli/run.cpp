#include "run.h"

#include "tesmar/batch_rename.h"
#include "tesmar/name_encoding.h"

namespace tesmar::cli {
namespace {

constexpr TextView kDoneMarker = u"成功->  ";
constexpr TextView kPreviewMarker = u"预览->  ";

// Collects output and writes it in large pieces: one write per line would
// cost more than the renames.
class Lines {
 public:
  explicit Lines(std::ostream& stream) : stream_(stream) {}
  ~Lines() { Flush(); }
  Lines(const Lines&) = delete;
  Lines& operator=(const Lines&) = delete;

  void Add(std::string_view bytes) {
    buffer_ += bytes;
    buffer_ += '\n';
    if (buffer_.size() >= (1u << 16)) Flush();
  }
  void Flush() {
    stream_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    stream_.flush();
    buffer_.clear();
  }

 private:
  std::ostream& stream_;
  std::string buffer_;
};

std::string RenameLine(TextView marker, const PlannedRename& rename) {
  Text line(marker);
  line += rename.oldName;
  line += u" 改名为：";
  line += rename.newName;
  return Utf8(line);
}

std::string_view ReasonText(ConflictReason reason) {
  switch (reason) {
    case ConflictReason::SameNewName:
      return "another entry gets the same new name";
    case ConflictReason::NameTaken:
      return "the new name is taken by an entry that is not renamed";
    case ConflictReason::NotAName:
      return "the new name cannot name an entry in this directory";
    case ConflictReason::NotEncodable:
      return "the new name cannot be written as a file name";
    case ConflictReason::TooLong:
      return "the new name is longer than the file system allows";
    case ConflictReason::Cycle:
      return "the renames wait on each other in a cycle";
  }
  return "conflict";
}

// A name in a diagnostic line: control characters are written as \xHH so
// that each conflict stays on one line.
std::string Shown(TextView name) {
  std::string shown = "'";
  for (char byte : Utf8(name)) {
    const auto unit = static_cast<unsigned char>(byte);
    if (unit < 0x20 || unit == 0x7F) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      shown += "\\x";
      shown += kHex[unit >> 4];
      shown += kHex[unit & 0xF];
    } else {
      shown += byte;
    }
  }
  return shown + "'";
}

}  // namespace

std::string Utf8(TextView text) {
  if (std::optional<std::string> bytes = EncodeName(text)) return std::move(*bytes);
  std::string shown;
  for (char16_t unit : text) {
    const std::optional<std::string> one = EncodeName(TextView(&unit, 1));
    shown += one ? *one : "\xEF\xBF\xBD";
  }
  return shown;
}

std::string ConflictLine(const Conflict& conflict) {
  std::string line = "tesmar: ";
  line += Shown(conflict.oldName);
  line += " -> ";
  line += Shown(conflict.newName);
  line += ": ";
  line += ReasonText(conflict.reason);
  return line;
}

int RunTesmar(const CommandLine& line, FileSystem& fileSystem, std::ostream& out, std::ostream& err) {
  const std::optional<Text> directory = fileSystem.CurrentDirectory();
  auto entries = directory ? fileSystem.ListEntries(*directory) : std::nullopt;
  if (!entries) {
    err << "tesmar: cannot list the directory '" << (line.directoryGiven ? line.directory : ".")
        << "'\n";
    err.flush();
    return kNoDirectory;
  }
  // The names move from the listing into the plan; only a dry run, which
  // shows the plan in listing order on a conflict, keeps a copy of it.
  SplitListing split = PlanRenamesFrom(std::move(*entries), fileSystem.OwnFileName(), line.options);
  const std::vector<PlannedRename>& plan = split.plan;
  const CheckedPlan checked = CheckPlan(split.staying, line.dryRun ? split.plan : std::move(split.plan),
                                        fileSystem, *directory);

  if (!checked.conflicts.empty()) {
    if (line.dryRun) {
      Lines preview(out);
      for (const PlannedRename& rename : plan) preview.Add(RenameLine(kPreviewMarker, rename));
    }
    Lines problems(err);
    for (const Conflict& conflict : checked.conflicts) problems.Add(ConflictLine(conflict));
    problems.Add("tesmar: " + std::to_string(checked.conflicts.size()) +
                 (checked.conflicts.size() == 1 ? " conflict" : " conflicts") +
                 "; nothing was renamed");
    return kConflicts;
  }

  Lines done(out);
  if (line.dryRun) {
    for (const PlannedRename& rename : checked.order) done.Add(RenameLine(kPreviewMarker, rename));
    if (checked.order.empty()) done.Add(Utf8(kNothingDoneText));
    return kDone;
  }
  // Each line goes out as its rename is made; none is kept.
  std::size_t renamed = 0;
  const std::optional<RenameFailure> failure =
      ApplyEachRename(fileSystem, *directory, checked.order, [&](const PlannedRename& rename) {
        done.Add(RenameLine(kDoneMarker, rename));
        ++renamed;
      });
  if (failure) {
    done.Flush();
    err << Utf8(failure->Message()) << '\n';
    err.flush();
    return kRenameFailed;
  }
  if (renamed == 0) done.Add(Utf8(kNothingDoneText));
  return kDone;
}

}  // namespace tesmar::cli
