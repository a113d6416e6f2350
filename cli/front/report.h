// What a run says: its rename lines, conflicts, kept names and problems,
// as lines for people or as JSON Lines, and the texts and codes of the
// reasons behind them. --history writes its runs here too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "language.h"
#include "output.h"
#include "power_rename.h"
#include "settle_conflicts.h"
#include "shown.h"
#include "tesmar/batch_rename.h"
#include "tesmar/checked_plan.h"

namespace tesmar::cli {

// Conflict lines show no more of a name than this.
inline constexpr std::size_t kShownCharacters = 200;

// Why a conflict stops the run, for people, and its stable code for --json.
std::string_view ReasonText(ConflictReason reason);
std::string_view ReasonCode(ConflictReason reason);
// The name of an errno value for --json ("ENOENT"), and its reason for
// people; the replace risk's code has a name and a reason of its own.
std::string ErrnoName(int code);
std::string ReasonOfCode(int code);
// "SIGINT", or "signal N".
std::string SignalName(int signal);
// "M of N renames were made".
std::string Counted(std::size_t made, std::size_t planned);
// The output could not be written: why, for people.
std::string OutputFailure(int error);

// The text of a NoMetadata conflict: the value its file does not give.
std::string MissingValueText(const Conflict& conflict);
// The stderr line of one conflict, without its line feed.
std::string ConflictLine(const Conflict& conflict);
// The same for a conflict in a folder whose names are shown after folderPrefix.
std::string ConflictLine(const Conflict& conflict, TextView folderPrefix);

// Why the rules leave a name as it is (--verbose): a code for --json and a
// text for people.
struct KeptReason {
  std::string_view code;
  std::string_view text;
};
KeptReason KeptReasonFor(NameOutcome outcome);
// Why an entry keeps its name where the folder keeps its own form of names
// and its new name changes the form alone.
KeptReason OwnFormKeptReason();
// Why an entry whose file lacks a value keeps its name (--if-missing=keep).
std::string MissingValueReason(const MissingValue& missing);

// What a run counts, for its --json summary.
struct Counts {
  std::size_t planned = 0;
  std::size_t renamed = 0;
  std::size_t conflicts = 0;
};

// A text of the rename line, held at a fixed size, so that a line copies
// it in one move of that size; the bytes past its own are written over by
// what follows it.
struct LinePiece {
  static constexpr std::size_t kCapacity = 32;
  char bytes[kCapacity] = {};
  std::size_t size = 0;
  std::string_view View() const { return {bytes, size}; }
};
// The line ends with the new name: a translation with a text after it is
// not taken.
struct RenameLinePieces {
  LinePiece before;
  LinePiece between;
};
// The pieces of texts; the English texts' where they do not fit.
RenameLinePieces PiecesOf(const RenameLineTexts& texts, const RenameLineTexts& english);

namespace detail {
// A rename line whose names need showing: not printable ASCII, holding a
// backslash, or in a folder of the run other than its own.
void AppendShownRenameLine(Lines& lines, const RenameLinePieces& pieces, TextView folderPrefix,
                           const PlannedRename& rename);
}  // namespace detail

// A rename line in the pieces of a made or a planned rename. Inline: one
// for every rename.
inline void AppendRenameLine(Lines& lines, const RenameLinePieces& pieces, TextView folderPrefix,
                             const PlannedRename& rename) {
  const Name& oldName = rename.oldName;
  const Name& newName = rename.newName;
  // Flags found when the names were made: no pass over the units here.
  if (!folderPrefix.empty() || !oldName.IsPrintableAsciiWithoutSeparator() ||
      !newName.IsPrintableAsciiWithoutSeparator()) {
    detail::AppendShownRenameLine(lines, pieces, folderPrefix, rename);
    return;
  }
  // Two names of printable ASCII without a backslash, nearly every line
  // (a ' stands as it is: the line quotes no name): their bytes are the
  // line's, and each piece is one move of its fixed size.
  constexpr std::size_t kPiece = LinePiece::kCapacity;
  const std::string_view oldBytes = oldName.AsciiBytes();
  const std::string_view newBytes = newName.AsciiBytes();
  const std::size_t size =
      pieces.before.size + oldBytes.size() + pieces.between.size + newBytes.size() + 1;
  char* out = lines.Room(size, kPiece);  // a piece moved whole may pass the line's end
  std::memcpy(out, pieces.before.bytes, kPiece);
  out += pieces.before.size;
  std::memcpy(out, oldBytes.data(), oldBytes.size());
  out += oldBytes.size();
  std::memcpy(out, pieces.between.bytes, kPiece);
  out += pieces.between.size;
  std::memcpy(out, newBytes.data(), newBytes.size());
  out[newBytes.size()] = '\n';
}

// What a run says, as lines for people (renames on stdout, the rest on
// stderr) or as JSON Lines, every record on stdout. Each name is shown
// after the prefix of its folder (empty for the folder the run works in).
// Quiet, the lines for people on stdout go nowhere; --json is never quiet.
// The rename lines keep their one path: no test of quiet for each rename.
class Report {
 public:
  Report(bool json, bool dryRun, bool quiet, Output& out, Output& err)
      : json_(json),
        dryRun_(dryRun),
        doneLine_(PiecesOf(DoneLineTexts(), EnglishDoneLineTexts())),
        previewLine_(PiecesOf(PreviewLineTexts(), EnglishPreviewLineTexts())),
        out_(quiet && !json ? discarded_ : out),
        err_(err) {}

  bool Json() const { return json_; }
  int FlushOut() { return out_.Flush(); }
  // Everything held, written, with no summary.
  void Flush() {
    out_.Flush();
    err_.Flush();
  }
  int OutError() const { return out_.Error(); }

  void Rename(TextView folderPrefix, const PlannedRename& rename, bool made) {
    if (!json_) {
      AppendRenameLine(out_, made ? doneLine_ : previewLine_, folderPrefix, rename);
      return;
    }
    RenameRecord(folderPrefix, rename, made);
  }
  void Kept(TextView folderPrefix, TextView name, const KeptReason& reason);
  void Conflicted(TextView folderPrefix, const Conflict& conflict);
  // An entry got past its conflict: left alone, or numbered apart.
  void Settled(TextView folderPrefix, const SettledConflict& settled);
  // A rename that failed: the failure's own text, then the new name and the
  // system's reason.
  void Failed(TextView folderPrefix, const RenameFailure& failure);
  // Any other problem of the run; message without "tesmar: ".
  void Problem(std::string_view code, const std::string& message);
  // A line only people need: --json says the same in its summary.
  void Note(const std::string& message);
  void NothingDone();
  // Writes the --json summary and everything held; returns status.
  int Finish(int status, const Counts& counts);

 private:
  void RenameRecord(TextView folderPrefix, const PlannedRename& rename, bool made);

  bool json_;
  bool dryRun_;
  RenameLinePieces doneLine_;
  RenameLinePieces previewLine_;
  DiscardedOutput discarded_;  // before out_, which may write to it
  Lines out_;
  Lines err_;
};

// One journaled run as --history lists it.
struct HistoryRun {
  std::string id;
  std::string time;
  std::string_view kind;   // "run", "undo" or "redo"
  std::string_view state;  // the run's state among its undos and redos
  bool stateShown = false;  // whether the line for people says the state
  std::string outcome;
  std::uint64_t planned = 0;
  std::optional<std::uint64_t> renamed;  // none for a run without its end
  bool undone = false;
  std::string undoes;  // the run an undo or redo reverses
  std::string redoes;  // a redo's: the run it makes again
  const std::vector<std::string>* arguments = nullptr;
  std::string command;  // the arguments as a command for people
};
// Its line, for people or as a JSON record, line feed included.
std::string HistoryLine(const HistoryRun& run, bool json);

// Where a command says its problems before a run has a Report, or where
// it makes none (--history): for people "tesmar: " lines on err; under
// --json error records on out, as the run's own problems are.
class Problems {
 public:
  Problems(bool json, Output& out, Output& err) : json_(json), out_(out), err_(err) {}

  bool Json() const { return json_; }
  // message without "tesmar: ".
  void Say(std::string_view code, std::string_view message);
  // Ends a run that renames or undoes and stopped before it planned: under
  // --json its summary, of nothing planned; returns status.
  int StopRun(int status, bool dryRun);

 private:
  bool json_;
  Output& out_;
  Output& err_;
};

}  // namespace tesmar::cli
