/*
 * Turns what a run meets into text, either lines for people or JSON Lines records, together with
 * the codes and texts of the reasons behind them. Conflict reasons come from a table indexed by
 * the enum's value, while kept reasons come from a switch over name outcomes. Each Report method
 * chooses, by json_, between a "tesmar: " line on err_ and an ordered JSON record on out_. Both
 * streams are held Lines until Finish or Flush writes them. Problems does the same for a command
 * with no Report yet, writing to its Outputs at once, and HistoryLine formats the runs that
 * --history lists.
 */
#include "report.h"

#include <csignal>
#include <cstring>

#include <nlohmann/json.hpp>

#include "format.h"
#include "json_text.h"
#include "tesmar/name_encoding.h"

namespace tesmar::cli {

namespace {

// One row per reason, in the order of the enum: its code and its text.
struct ConflictReasonRow {
  ConflictReason reason;
  std::string_view code;
  std::string_view text;
};

// Indexed directly by the enum's value, so the row of each reason must sit at the position of its
// value. The texts are stored as given and are translated only when ReasonText reads them.
constexpr ConflictReasonRow kConflictReasons[] = {
    {ConflictReason::SameNewName, "same-new-name", MessageId("another entry gets the same new name")},
    {ConflictReason::NameTaken, "name-taken", MessageId("the new name is taken by an entry that is not renamed")},
    {ConflictReason::NotAName, "not-a-name", MessageId("the new name cannot name an entry in this directory")},
    {ConflictReason::NotEncodable, "not-encodable", MessageId("the new name cannot be written as a file name")},
    {ConflictReason::TooLong, "too-long", MessageId("the new name is longer than the file system allows")},
    {ConflictReason::Cycle, "cycle", MessageId("the renames wait on each other in a cycle")},
    {ConflictReason::LinkedNames, "linked-names",
     MessageId("the new name is another hard link of this file, as a run stopped between link and "
     "unlink leaves it; remove one of the two names first")},
    {ConflictReason::MatchLimit, "match-limit", MessageId("the pattern gave up on this name at its match limit")},
    {ConflictReason::NoMetadata, "no-metadata", MessageId("the entry's file gives no value for %1")},
    {ConflictReason::ChangedDuringEdit, "changed-during-edit",
     MessageId("the entry was renamed or replaced while its new name was edited")},
};

// Evaluated at compile time: a row moved or inserted out of place fails the static_assert below.
// An enum value past the last row is not caught here; RowOf gives it the fallback row.
constexpr bool RowsInEnumOrder() {
  for (std::size_t i = 0; i < std::size(kConflictReasons); ++i) {
    if (static_cast<std::size_t>(kConflictReasons[i].reason) != i) return false;
  }
  return true;
}
static_assert(RowsInEnumOrder(), "a row for each reason, in the order of the enum");

// The row of reason; a value past the table gets the plain "conflict".
ConflictReasonRow RowOf(ConflictReason reason) {
  // Example: a reason whose value equals the table's size, or is larger, gets code "conflict" and
  // text "conflict" rather than reading past the array.
  const auto at = static_cast<std::size_t>(reason);
  return at < std::size(kConflictReasons) ? kConflictReasons[at]
                                          : ConflictReasonRow{reason, "conflict", MessageId("conflict")};
}

}  // namespace

// The table's texts are literals: each ends where its view does.
std::string_view ReasonText(ConflictReason reason) { return Translated(RowOf(reason).text.data()); }

std::string_view ReasonCode(ConflictReason reason) { return RowOf(reason).code; }

// GaveUp reuses the match-limit code and text, so a --json reader sees the same code whether the
// limit made a conflict or kept a name. NewName, Unchanged and Refused fall through to
// "unchanged".
KeptReason KeptReasonFor(NameOutcome outcome) {
  switch (outcome) {
    case NameOutcome::TooShort:
      return {"too-short", Translated("too short")};
    case NameOutcome::DotEntry:
      return {"dot-entry", Translated("the directory itself or its parent")};
    case NameOutcome::Hidden:
      return {"hidden", Translated("a hidden entry")};
    case NameOutcome::OwnFile:
      return {"own-file", Translated("the program's own file")};
    case NameOutcome::NoBaseName:
      return {"no-base-name", Translated("no base name")};
    case NameOutcome::OtherExtension:
      return {"other-extension", Translated("another extension")};
    case NameOutcome::EmptyBaseName:
      return {"empty-base-name", Translated("the new base name would be empty")};
    case NameOutcome::NoNewName:
      return {"no-number", Translated("the entry has no number")};
    case NameOutcome::GaveUp:
      return {ReasonCode(ConflictReason::MatchLimit), ReasonText(ConflictReason::MatchLimit)};
    case NameOutcome::NewName:
    case NameOutcome::Unchanged:
    case NameOutcome::Refused:
      break;
  }
  return {"unchanged", Translated("the name does not change")};
}

KeptReason OwnFormKeptReason() { return {"own-form", Translated("the folder keeps its own Unicode form of the name")}; }

std::string MissingValueReason(const MissingValue& missing) {
  // Only the fallback return uses this Conflict. The placeholder stands in newName, which is where
  // MissingValueText looks for the value to name.
  const Conflict conflict{missing.entry, missing.placeholder, ConflictReason::NoMetadata};
  switch (missing.miss) {
    case MetadataMiss::SymbolicLink:
      return Translated("a symbolic link, which is not followed");
    case MetadataMiss::NotRegularFile:
      return Translated("not a regular file, which is never opened");
    case MetadataMiss::CannotOpen:
    case MetadataMiss::Changed:
    case MetadataMiss::None:
      break;
  }
  return MissingValueText(conflict);
}

// Only the three signals the run stops on get their names; any other number becomes, for example,
// "signal 10".
std::string SignalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
  }
  return Format("signal %1", {std::to_string(signal)});
}

// The plural form follows planned, not made: made 1 and planned 2 gives "1 of 2 renames were
// made".
std::string Counted(std::size_t made, std::size_t planned) {
  return Format(TranslatedPlural("%1 of %2 rename was made", "%1 of %2 renames were made", planned),
                {std::to_string(made), std::to_string(planned)});
}

std::string OutputFailure(int error) { return Format(Translated("cannot write the output: %1"), {SystemReason(error)}); }

// strerrorname_np returns null for a number it does not know, so an unknown code such as 9999
// becomes "E9999".
std::string ErrnoName(int code) {
  if (code == kReplaceRiskCode) return "replace-risk";
  if (const char* name = strerrorname_np(code)) return name;
  return "E" + std::to_string(code);
}

std::string ReasonOfCode(int code) {
  return code == kReplaceRiskCode ? Translated("the file system cannot refuse to replace an entry") : SystemReason(code);
}

std::string ConflictLine(const Conflict& conflict) { return ConflictLine(conflict, u""); }

std::string MissingValueText(const Conflict& conflict) {
  return Format(ReasonText(ConflictReason::NoMetadata), {Shown(conflict.newName, Quotes::Bare)});
}

// A NoMetadata conflict's newName holds the placeholder rather than a name, so its line shows only
// the old name. Any other conflict repeats the folder prefix, %1, before both names.
std::string ConflictLine(const Conflict& conflict, TextView folderPrefix) {
  if (conflict.reason == ConflictReason::NoMetadata) {
    return Format("tesmar: '%1%2': %3", {Shown(folderPrefix, Quotes::Around, kShownCharacters),
                                         Shown(conflict.oldName, Quotes::Around, kShownCharacters),
                                         MissingValueText(conflict)});
  }
  return Format("tesmar: '%1%2' -> '%1%3': %4",
                {Shown(folderPrefix, Quotes::Around, kShownCharacters),
                 Shown(conflict.oldName, Quotes::Around, kShownCharacters),
                 Shown(conflict.newName, Quotes::Around, kShownCharacters), ReasonText(conflict.reason)});
}

// The translation is taken only if both of its pieces fit in a LinePiece and it puts no text after
// the new name. Otherwise both pieces come from the English texts.
RenameLinePieces PiecesOf(const RenameLineTexts& texts, const RenameLineTexts& english) {
  const auto fits = [](const RenameLineTexts& line) {
    return line.before.size() <= LinePiece::kCapacity && line.between.size() <= LinePiece::kCapacity &&
           line.after.empty();
  };
  const RenameLineTexts& chosen = fits(texts) ? texts : english;
  const auto piece = [](std::string_view text) {
    LinePiece made;
    // Only the text's own bytes are copied; the rest of the piece keeps the zeros that LinePiece
    // starts with.
    std::memcpy(made.bytes, text.data(), text.size());
    made.size = text.size();
    return made;
  };
  return {piece(chosen.before), piece(chosen.between)};
}

namespace detail {

// The slow path for a line: each name is written after the folder prefix through the shown-text
// helpers. ASCII names are written from their bytes, any other from their wide units.
void AppendShownRenameLine(Lines& lines, const RenameLinePieces& pieces, TextView folderPrefix,
                           const PlannedRename& rename) {
  std::string line(pieces.before.View());
  const auto appendName = [&](const Name& name) {
    AppendShown(line, folderPrefix, Quotes::Bare);
    if (name.IsAscii()) {
      AppendShownBytes(line, name.AsciiBytes(), Quotes::Bare);
    } else {
      AppendShown(line, name.WideUnits(), Quotes::Bare);
    }
  };
  appendName(rename.oldName);
  line += pieces.between.View();
  appendName(rename.newName);
  lines.Add(line);
}

}  // namespace detail

namespace {

using Record = nlohmann::ordered_json;

// A record as one line of JSON, without its line feed.
std::string Dumped(const Record& record) {
  // Compact, with no indent and no line feed. Invalid UTF-8 is replaced rather than thrown, so a
  // record never fails to dump.
  return record.dump(-1, ' ', false, Record::error_handler_t::replace);
}

// A name under key, after the prefix of its folder; where its UTF-8 is not
// exact, its bytes beside it under key_bytes.
void AddName(Record& record, const std::string& key, TextView folderPrefix, TextView name) {
  // JsonName clears exact when the UTF-8 cannot carry the name exactly. Only then, and only if
  // EncodeName gives the bytes, are they added in hex under key + "_bytes".
  Text full(folderPrefix);
  full += name;
  bool exact = true;
  record[key] = JsonName(full, exact);
  if (!exact) {
    if (std::optional<std::string> bytes = EncodeName(full)) record[key + "_bytes"] = Hex(*bytes);
  }
}

std::string ErrorRecord(std::string_view code, std::string_view message) {
  Record record;
  record["status"] = "error";
  record["code"] = code;
  record["message"] = message;
  return Dumped(record);
}

// Keys come out in the order they are set, since the record is an ordered_json.
std::string SummaryRecord(bool dryRun, const Counts& counts, int status) {
  Record record;
  record["status"] = "summary";
  record["dry_run"] = dryRun;
  record["planned"] = counts.planned;
  record["renamed"] = counts.renamed;
  record["conflicts"] = counts.conflicts;
  record["exit"] = status;
  return Dumped(record);
}

}  // namespace

// Reached only under --json: Rename writes the line for people itself.
void Report::RenameRecord(TextView folderPrefix, const PlannedRename& rename, bool made) {
  Record record;
  AddName(record, "old", folderPrefix, rename.oldName.ToText());
  AddName(record, "new", folderPrefix, rename.newName.ToText());
  record["status"] = made ? "renamed" : "planned";
  out_.Add(Dumped(record));
}

// For people the line goes to stderr. Under --json the record goes to stdout with only "old", as a
// kept name has no new one.
void Report::Kept(TextView folderPrefix, TextView name, const KeptReason& reason) {
  if (!json_) {
    err_.Add(Format(Translated("tesmar: left '%1%2' as it is: %3"),
                    {Shown(folderPrefix, Quotes::Around), Shown(name, Quotes::Around, kShownCharacters), reason.text}));
    return;
  }
  Record record;
  AddName(record, "old", folderPrefix, name);
  record["status"] = "kept";
  record["reason"] = reason.code;
  out_.Add(Dumped(record));
}

// A NoMetadata record carries the placeholder under "value", without the folder prefix, and has no
// "new" key.
void Report::Conflicted(TextView folderPrefix, const Conflict& conflict) {
  if (!json_) {
    err_.Add(ConflictLine(conflict, folderPrefix));
    return;
  }
  Record record;
  AddName(record, "old", folderPrefix, conflict.oldName);
  if (conflict.reason == ConflictReason::NoMetadata) {
    record["value"] = Utf8(conflict.newName);
    record["status"] = "conflict";
    record["code"] = ReasonCode(conflict.reason);
    record["message"] = MissingValueText(conflict);
    out_.Add(Dumped(record));
    return;
  }
  AddName(record, "new", folderPrefix, conflict.newName);
  record["status"] = "conflict";
  record["code"] = ReasonCode(conflict.reason);
  record["message"] = ReasonText(conflict.reason);
  out_.Add(Dumped(record));
}

// A number of 0 marks an entry left alone. The numbered name is shown, and "number" written, only
// when the entry was numbered apart.
void Report::Settled(TextView folderPrefix, const SettledConflict& settled) {
  const bool skipped = settled.number == 0;
  if (!json_) {
    std::string line = ConflictLine(settled.conflict, folderPrefix);
    line += skipped ? std::string(Translated("; left alone"))
                    : Format(Translated("; gets '%1%2' instead"), {Shown(folderPrefix, Quotes::Around, kShownCharacters),
                                                       Shown(settled.numberedName, Quotes::Around, kShownCharacters)});
    err_.Add(line);
    return;
  }
  Record record;
  AddName(record, "old", folderPrefix, settled.conflict.oldName);
  AddName(record, "new", folderPrefix, settled.conflict.newName);
  record["status"] = "conflict";
  record["code"] = ReasonCode(settled.conflict.reason);
  record["message"] = ReasonText(settled.conflict.reason);
  record["skipped"] = skipped;
  if (!skipped) record["number"] = settled.number;
  out_.Add(Dumped(record));
}

// The message is built once, since both the stderr line and the JSON record carry it.
void Report::Failed(TextView folderPrefix, const RenameFailure& failure) {
  // The command line's own sentence and the system's reason: the failure's
  // own message is the dialog's.
  const std::string message =
      Format(Translated("cannot rename '%1' to '%2': %3"),
             {Shown(failure.oldPath, Quotes::Around), Shown(failure.newName, Quotes::Around),
              ReasonOfCode(failure.error.code)});
  // Once stdout has failed, the failure goes to stderr even under --json, so it is not lost with
  // the records.
  if (!json_ || out_.Error() != 0) {
    err_.Add(Format("tesmar: %1", {message}));
    return;
  }
  Record record;
  AddName(record, "old", folderPrefix, failure.oldName);
  AddName(record, "new", folderPrefix, failure.newName);
  record["status"] = "failed";
  record["errno"] = ErrnoName(failure.error.code);
  record["reason"] = ReasonOfCode(failure.error.code);
  record["message"] = message;
  out_.Add(Dumped(record));
}

void Report::Problem(std::string_view code, const std::string& message) {
  if (!json_ || out_.Error() != 0) {
    err_.Add(Format("tesmar: %1", {message}));
    return;
  }
  out_.Add(ErrorRecord(code, message));
}

// Under --json the summary carries the same fact, so nothing is written.
void Report::Note(const std::string& message) {
  if (!json_) err_.Add(Format("tesmar: %1", {message}));
}

// Under quiet this goes to the discarded output, as out_ then points at it.
void Report::NothingDone() {
  if (!json_) out_.Add(Translated("Nothing to rename."));
}

// stdout is flushed before stderr. status is returned unchanged, so a caller can write return
// report.Finish(...).
int Report::Finish(int status, const Counts& counts) {
  if (json_) out_.Add(SummaryRecord(dryRun_, counts, status));
  out_.Flush();
  err_.Flush();
  return status;
}

// Optional fields appear only where known or meaningful: "renamed" when the end was journaled,
// "undoes" when non-empty and "redoes" only for a redo. Missing arguments become an empty array.
std::string HistoryLine(const HistoryRun& run, bool json) {
  if (json) {
    Record record;
    record["status"] = "run";
    record["id"] = run.id;
    record["time"] = run.time;
    record["kind"] = run.kind;
    record["state"] = run.state;
    record["outcome"] = run.outcome;
    record["planned"] = run.planned;
    if (run.renamed) record["renamed"] = *run.renamed;
    record["undone"] = run.undone;
    if (!run.undoes.empty()) record["undoes"] = run.undoes;
    if (run.kind == "redo") record["redoes"] = run.redoes;
    record["arguments"] = run.arguments != nullptr ? *run.arguments : std::vector<std::string>();
    return Dumped(record) + "\n";
  }
  // As in Counted, the plural form follows the planned count, not the renamed one.
  const std::string planned = std::to_string(run.planned);
  const std::string renames =
      run.renamed ? Format(TranslatedPlural("%1 of %2 rename", "%1 of %2 renames", run.planned),
                           {std::to_string(*run.renamed), planned})
                  : Format(TranslatedPlural("%1 rename planned", "%1 renames planned", run.planned), {planned});
  // The id, the time, how the run ended and its renames.
  std::string line = Format(Translated("%1  %2  %3, %4"), {run.id, run.time, run.outcome, renames});
  // The state is shown to people only when stateShown is set; JSON always carries it.
  if (run.stateShown) line += Format(Translated(", %1"), {run.state});
  if (run.kind == "undo") line += Format(Translated(", undoes %1"), {run.undoes});
  if (run.kind == "redo") line += Format(Translated(", redoes %1"), {run.redoes});
  return line + Format("  %1\n", {run.command});
}

// Unlike Report, nothing is held: each line is written at once.
void Problems::Say(std::string_view code, std::string_view message) {
  // An output that cannot take the record still leaves the line for people.
  if (json_ && out_.Write(ErrorRecord(code, message) + "\n") == 0) return;
  err_.Write(Format("tesmar: %1\n", {message}));
}

// The summary counts nothing, as the run stopped before it planned; for people nothing is written.
int Problems::StopRun(int status, bool dryRun) {
  if (json_) out_.Write(SummaryRecord(dryRun, Counts{}, status) + "\n");
  return status;
}

}  // namespace tesmar::cli
