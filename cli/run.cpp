/*
 * Runs one rename of the current directory and reports it. RunTesmar lists the directory, plans
 * new names from the command line's options, keeps the program's own file out of the plan, and
 * checks the plan for conflicts. Then it either previews the checked order (dry run) or applies it
 * one rename at a time. Every made or previewed rename becomes one line on out, and each problem
 * becomes one line on err. Both streams go through Lines, which writes in large pieces.
 * AppendShown escapes controls and bytes that are not UTF-8, and cuts long names.
 */
#include "run.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <new>

#include "stop_signal.h"
#include "tesmar/batch_rename.h"
#include "tesmar/name_encoding.h"

namespace tesmar::cli {
namespace {

// Opens each line of a rename that was made; kPreviewMarker opens each line of a dry run's plan,
// and kRenamedTo stands between the old and the new name.
constexpr std::string_view kDoneMarker = "成功->  ";
constexpr std::string_view kPreviewMarker = "预览->  ";
constexpr std::string_view kRenamedTo = " 改名为：";
// Conflict lines show no more of a name than this.
constexpr std::size_t kShownCharacters = 200;

// Collects output and writes it in large pieces: one write per line would
// cost more than the renames. After a failed write it takes nothing more.
class Lines {
 public:
  explicit Lines(Output& output) : output_(output) {}
  // Whatever is still buffered is written here, but the result of that write is lost: callers who
  // must report it call Flush first.
  ~Lines() { Flush(); }
  Lines(const Lines&) = delete;
  Lines& operator=(const Lines&) = delete;

  // The line being written; EndLine ends it.
  std::string& Buffer() { return buffer_; }
  void EndLine() {
    buffer_ += '\n';
    // A piece goes out once the buffer reaches 65536 bytes, so only the last piece is smaller.
    if (buffer_.size() >= (1u << 16)) Flush();
  }
  void Add(std::string_view bytes) {
    buffer_ += bytes;
    EndLine();
  }
  // 0, or the errno value of the first write that failed.
  int Flush() {
    // After the first failed write, later text is dropped unwritten; the buffer is cleared either
    // way, so memory stays bounded.
    if (error_ == 0 && !buffer_.empty()) error_ = output_.Write(buffer_);
    buffer_.clear();
    return error_;
  }
  int Error() const { return error_; }

 private:
  Output& output_;
  std::string buffer_;
  int error_ = 0;
};

// Writes "\x" and two upper-case hex digits of the low byte: 0x1B gives "\x1B".
void AppendHex(std::string& out, unsigned byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += "\\x";
  out += kHex[(byte >> 4) & 0xF];
  out += kHex[byte & 0xF];
}

// One code point as one to four UTF-8 bytes: U+00E9 gives 0xC3 (0xC0|3) and 0xA9 (0x80|0x29).
void AppendUtf8(std::string& out, char32_t point) {
  if (point < 0x80) {
    out += static_cast<char>(point);
  } else if (point < 0x800) {
    out += static_cast<char>(0xC0 | (point >> 6));
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else if (point < 0x10000) {
    out += static_cast<char>(0xE0 | (point >> 12));
    out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (point >> 18));
    out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  }
}

bool IsPlainAscii(char16_t unit) { return unit >= 0x20 && unit < 0x7F; }

// Counts each unit as one character, except that a surrogate pair counts once. When the limit is
// reached with units still left, it writes "…". A name of exactly maxCharacters units is shown
// whole.
void AppendShown(std::string& out, TextView name, std::size_t maxCharacters) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < name.size(); ++i, ++characters) {
    if (characters == maxCharacters) {
      out += "…";
      return;
    }
    if (IsPlainAscii(name[i])) {
      // Most names are printable ASCII: a run of it is one copy.
      std::size_t run = PrintableAsciiRun(name.substr(i));
      // Keeps the copied run inside the limit: with limit 200, 195 shown and a run of 10, only 5
      // are copied, and the next pass writes "…".
      run = std::min(run, maxCharacters - characters);
      const std::size_t at = out.size();
      out.resize(at + run);
      NarrowAscii(name.data() + i, run, out.data() + at);
      // One less, because the loop's own increments count the run's last unit.
      characters += run - 1;
      i += run - 1;
      continue;
    }
    const char16_t unit = name[i];
    if (unit < 0x80) {
      if (unit < 0x20 || unit == 0x7F) {
        AppendHex(out, unit);
      } else {
        out += static_cast<char>(unit);
      }
    } else if (unit >= 0xDC80 && unit <= 0xDCFF) {
      // A byte that is not UTF-8 keeps its value, unless a terminal that
      // takes bytes for Latin-1 would act on it as a control.
      const auto byte = static_cast<unsigned>(unit - 0xDC00);
      // unit - 0xDC00 is the byte, 0x80 to 0xFF. Bytes 0x80 to 0x9F are escaped; higher bytes are
      // written raw, not as UTF-8.
      if (byte <= 0x9F) {
        AppendHex(out, byte);
      } else {
        out += static_cast<char>(byte);
      }
    } else if (unit <= 0x9F) {
      // C1 controls: some terminals act on them too.
      AppendHex(out, 0xC2);
      AppendHex(out, unit);
    } else if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < name.size() && name[i + 1] >= 0xDC00 &&
               name[i + 1] <= 0xDFFF) {
      // Joins the pair into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
      // 0x1F600.
      AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (name[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      out += "\xEF\xBF\xBD";  // a unit that no byte string holds
    } else {
      AppendUtf8(out, unit);
    }
  }
}

// The default maxCharacters, the largest size_t, never cuts a name.
void AppendRenameLine(Lines& lines, std::string_view marker, const PlannedRename& rename,
                      std::size_t maxCharacters = static_cast<std::size_t>(-1)) {
  std::string& line = lines.Buffer();
  const TextView oldName = rename.oldName;
  const TextView newName = rename.newName;
  // The fast path needs both names to be printable ASCII and within the limit; any other line goes
  // through AppendShown.
  if (oldName.size() <= maxCharacters && newName.size() <= maxCharacters &&
      PrintableAsciiRun(oldName) == oldName.size() && PrintableAsciiRun(newName) == newName.size()) {
    // Two names of printable ASCII, nearly every line: its bytes are the
    // units, written in one piece.
    const std::size_t at = line.size();
    // One resize to the line's exact length; the copies below fill it in place.
    line.resize(at + marker.size() + oldName.size() + kRenamedTo.size() + newName.size());
    char* out = line.data() + at;
    out = std::copy(marker.begin(), marker.end(), out);
    NarrowAscii(oldName.data(), oldName.size(), out);
    // NarrowAscii's result is not used, so the pointer is moved past the old name by hand.
    out = std::copy(kRenamedTo.begin(), kRenamedTo.end(), out + oldName.size());
    NarrowAscii(newName.data(), newName.size(), out);
    lines.EndLine();
    return;
  }
  line += marker;
  AppendShown(line, rename.oldName, maxCharacters);
  line += kRenamedTo;
  AppendShown(line, rename.newName, maxCharacters);
  lines.EndLine();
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
    case ConflictReason::MatchLimit:
      return "the pattern gave up on this name at its match limit";
    case ConflictReason::LinkedNames:
      return "the new name is another hard link of this file, as a run stopped between link and "
             "unlink leaves it; remove one of the two names first";
  }
  // Reached only for a value outside the enumerators listed above.
  return "conflict";
}

std::string SignalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
  }
  return "signal " + std::to_string(signal);
}

// "3 of 5 renames were made"; the plural follows planned alone, so (0, 1) gives "0 of 1 rename was
// made".
std::string Counted(std::size_t made, std::size_t planned) {
  return std::to_string(made) + " of " + std::to_string(planned) +
         (planned == 1 ? " rename was made" : " renames were made");
}

std::string OutputFailure(int error) {
  return std::string("tesmar: cannot write the output: ") + std::strerror(error);
}

}  // namespace

// Loops until every byte is out and retries on EINTR. Returns 0 or the errno value. A write of
// zero bytes is reported as EIO, so the loop cannot spin forever.
int FdOutput::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (written == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

// Encodes the whole text when it can. Otherwise each unit is encoded alone, and a unit that cannot
// be encoded becomes U+FFFD.
std::string Utf8(TextView text) {
  if (std::optional<std::string> bytes = EncodeName(text)) return std::move(*bytes);
  std::string shown;
  for (char16_t unit : text) {
    const std::optional<std::string> one = EncodeName(TextView(&unit, 1));
    shown += one ? *one : "\xEF\xBF\xBD";
  }
  return shown;
}

std::string Shown(TextView name, std::size_t maxCharacters) {
  std::string shown;
  AppendShown(shown, name, maxCharacters);
  return shown;
}

// Both names are cut at kShownCharacters, so one very long name cannot flood the error output.
std::string ConflictLine(const Conflict& conflict) {
  std::string line = "tesmar: '";
  AppendShown(line, conflict.oldName, kShownCharacters);
  line += "' -> '";
  AppendShown(line, conflict.newName, kShownCharacters);
  line += "': ";
  line += ReasonText(conflict.reason);
  return line;
}

int RunTesmar(const CommandLine& line, FileSystem& fileSystem, Output& out, Output& err) {
  Lines problems(err);
  const std::string shownDirectory =
      line.directoryGiven ? Shown(DecodeName(line.directory)) : std::string(".");
  const std::optional<Text> directory = fileSystem.CurrentDirectory();
  // When the current directory cannot be had, the listing branch below reports it with
  // ListingFailure's reason.
  auto entries = directory ? fileSystem.ListEntries(*directory) : std::nullopt;
  if (!entries) {
    const std::optional<PlatformError> failure = fileSystem.ListingFailure();
    problems.Add("tesmar: cannot list the directory '" + shownDirectory + "': " +
                 (failure ? std::strerror(failure->code) : "the file system gives no reason"));
    return kNoDirectory;
  }
  // A prefix or a suffix that is by itself too long gives no name at all.
  for (const auto& [text, option] : {std::pair{&line.options.prefix, "--prefix"},
                                     std::pair{&line.options.suffix, "--suffix"}}) {
    if (fileSystem.NameProblemOf(*directory, *text) == NameProblem::TooLong) {
      problems.Add(std::string("tesmar: the text of ") + option +
                   " is longer than any name in this folder may be (" +
                   std::to_string(fileSystem.LongestName(*directory)) + ")");
      return kBadUsage;
    }
  }

  // The own file is known by its identity, not by its name alone: an entry
  // that only bears the program's name is renamed like any other.
  const std::size_t longestName = fileSystem.LongestName(*directory);
  SplitListing split = PlanRenamesFrom(std::move(*entries), u"", line.options, longestName);
  const Text ownName = fileSystem.OwnFileName();
  // Only the first planned entry that bears the own name is looked at. Moved to staying, it is not
  // renamed but still holds its name against others. The loop breaks right after erase, so the
  // invalidated iterator is not used.
  for (auto rename = split.plan.begin(); rename != split.plan.end(); ++rename) {
    if (rename->oldName != ownName) continue;
    if (fileSystem.IsOwnFile(rename->oldName)) {
      split.staying.push_back(std::move(rename->oldName));
      split.plan.erase(rename);
    }
    break;
  }
  // Only a dry run, which shows the plan in listing order on a conflict,
  // keeps a copy of it.
  const std::vector<PlannedRename>& plan = split.plan;
  CheckedPlan checked = CheckPlan(split.staying, line.dryRun ? split.plan : std::move(split.plan),
                                  fileSystem, *directory);
  Lines done(out);

  if (!checked.conflicts.empty()) {
    if (line.dryRun) {
      for (const PlannedRename& rename : plan) {
        // A new name longer than the folder allows is cut to kShownCharacters in the preview.
        const bool cut = rename.newName.size() > longestName;
        AppendRenameLine(done, kPreviewMarker, rename, cut ? kShownCharacters : static_cast<std::size_t>(-1));
      }
      // The preview is written before the conflict lines are added, so it is not held back behind
      // them.
      done.Flush();
    }
    for (const Conflict& conflict : checked.conflicts) problems.Add(ConflictLine(conflict));
    problems.Add("tesmar: " + std::to_string(checked.conflicts.size()) +
                 (checked.conflicts.size() == 1 ? " conflict" : " conflicts") +
                 "; nothing was renamed");
    return kConflicts;
  }

  if (line.dryRun) {
    // A signal that arrived while planning stops the preview before any line is shown.
    if (const int signal = StopSignal(); signal != 0) {
      problems.Add("tesmar: stopped by " + SignalName(signal) + "; nothing was renamed");
      return kSignalBase + signal;
    }
    for (const PlannedRename& rename : checked.order) AppendRenameLine(done, kPreviewMarker, rename);
    if (checked.order.empty()) done.Add(Utf8(kNothingDoneText));
    if (const int error = done.Flush()) {
      problems.Add(OutputFailure(error));
      return kRenameFailed;
    }
    return kDone;
  }

  // Each line goes out as its rename is made; none is kept. A stop signal
  // or an output that cannot be written stops the run before the next one.
  const std::size_t planned = checked.order.size();
  std::size_t renamed = 0;
  std::optional<RenameFailure> failure;
  // When a signal came before the first rename, nothing is tried, and renamed stays 0.
  if (StopSignal() == 0) {
    try {
      // The callback counts and shows each rename made. It returns false, which stops the run
      // before the next rename, on a stop signal or after a failed write.
      failure = ApplyEachRename(fileSystem, *directory, checked.order, [&](const PlannedRename& rename) {
        ++renamed;
        AppendRenameLine(done, kDoneMarker, rename);
        return StopSignal() == 0 && done.Error() == 0;
      });
    } catch (const std::bad_alloc&) {
      done.Flush();
      problems.Add("tesmar: out of memory; " + Counted(renamed, planned));
      return kOutOfMemory;
    }
  }
  // "Nothing done" is shown only when the plan was empty, not when a signal stopped the run early.
  if (renamed == 0 && planned == 0) done.Add(Utf8(kNothingDoneText));
  const int outputError = done.Flush();

  int status = kDone;
  if (failure) {
    // This error code gets its own message, which names --allow-replace-race.
    if (failure->error.code == kReplaceRiskCode) {
      problems.Add("tesmar: cannot rename '" + Shown(failure->oldName) + "' to '" + Shown(failure->newName) +
                   "': this file system cannot refuse to replace an existing entry (--allow-replace-race "
                   "renames all the same); " + Counted(renamed, planned));
    } else {
      problems.Add(Utf8(failure->Message()));
    }
    // A rename cut off between its two steps leaves the entry under a third name; that name is
    // reported.
    if (!failure->strandedName.empty()) {
      problems.Add("tesmar: '" + Shown(failure->oldName) + "' is now named '" + Shown(failure->strandedName) +
                   "': its rename to '" + Shown(failure->newName) + "' stopped between its two steps");
    }
    status = kRenameFailed;
  }
  if (outputError != 0) {
    problems.Add(OutputFailure(outputError) + "; " + Counted(renamed, planned));
    status = kRenameFailed;
  }
  // Each name the folder does not show exactly as renamed is reported, and the run is marked
  // failed.
  for (const Text& name : fileSystem.UnstoredSpellings()) {
    problems.Add("tesmar: the folder does not show '" + Shown(name) +
                 "' under exactly that name after its rename");
    status = kRenameFailed;
  }
  // The signal's status is returned only when no rename or output failure came first; otherwise
  // kRenameFailed is returned.
  if (const int signal = StopSignal(); signal != 0 && !failure && outputError == 0) {
    problems.Add("tesmar: stopped by " + SignalName(signal) + "; " + Counted(renamed, planned));
    return kSignalBase + signal;
  }
  return status;
}

}  // namespace tesmar::cli
