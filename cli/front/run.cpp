#include "run.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <limits>
#include <new>
#include <tuple>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "format.h"
#include "json_text.h"
#include "shown.h"
#include "stop_signal.h"
#include "tesmar/batch_rename.h"
#include "tesmar/messages.h"
#include "tesmar/name_encoding.h"
#include "tesmar/posix_io.h"

namespace tesmar::cli {
namespace {

// Conflict lines show no more of a name than this.
constexpr std::size_t kShownCharacters = 200;

// Collects output and writes it in large pieces: one write per line would
// cost more than the renames. After a failed write it takes nothing more.
class Lines {
 public:
  explicit Lines(Output& output) : output_(output), block_(kBlockSize, '\0') {}
  ~Lines() { Flush(); }
  Lines(const Lines&) = delete;
  Lines& operator=(const Lines&) = delete;

  // Room for size bytes at the end of the output, which the caller fills.
  char* Room(std::size_t size) {
    if (used_ + size > block_.size()) {
      Flush();
      if (size > block_.size()) block_.resize(size);
    }
    char* const at = block_.data() + used_;
    used_ += size;
    return at;
  }
  // bytes and a line feed.
  void Add(std::string_view bytes) {
    char* const at = Room(bytes.size() + 1);
    std::copy(bytes.begin(), bytes.end(), at);
    at[bytes.size()] = '\n';
  }
  // 0, or the errno value of the first write that failed.
  int Flush() {
    if (error_ == 0 && used_ != 0) error_ = output_.Write(std::string_view(block_.data(), used_));
    used_ = 0;
    return error_;
  }
  int Error() const { return error_; }

 private:
  static constexpr std::size_t kBlockSize = 1u << 16;
  Output& output_;
  // Filled up to used_: the block is sized once, not at every line.
  std::string block_;
  std::size_t used_ = 0;
  int error_ = 0;
};

// A rename line: made, or planned by a dry run.
void AppendRenameLine(Lines& lines, bool made, TextView folderPrefix, const PlannedRename& rename,
                      std::size_t maxCharacters = static_cast<std::size_t>(-1)) {
  const std::string_view marker = made ? kDoneMarkerUtf8 : kPreviewMarkerUtf8;
  const Name& oldName = rename.oldName;
  const Name& newName = rename.newName;
  if (folderPrefix.empty() && oldName.IsPrintableAscii() && newName.IsPrintableAscii() &&
      oldName.size() <= maxCharacters && newName.size() <= maxCharacters) {
    // Two names of printable ASCII, nearly every line: their bytes are the
    // line's, and the texts between them are copied at their known lengths.
    static_assert(kDoneMarkerUtf8.size() == kPreviewMarkerUtf8.size());
    constexpr std::size_t kMarkerSize = kDoneMarkerUtf8.size();
    const std::size_t size = kMarkerSize + oldName.size() + kRenamedToUtf8.size() + newName.size() + 1;
    char* out = lines.Room(size);
    std::memcpy(out, marker.data(), kMarkerSize);
    out += kMarkerSize;
    std::memcpy(out, oldName.AsciiBytes().data(), oldName.size());
    out += oldName.size();
    std::memcpy(out, kRenamedToUtf8.data(), kRenamedToUtf8.size());
    out += kRenamedToUtf8.size();
    std::memcpy(out, newName.AsciiBytes().data(), newName.size());
    out[newName.size()] = '\n';
    return;
  }
  Text units;
  std::string line(marker);
  AppendShown(line, folderPrefix, maxCharacters);
  AppendShown(line, oldName.View(units), maxCharacters);
  line += kRenamedToUtf8;
  AppendShown(line, folderPrefix, maxCharacters);
  AppendShown(line, newName.View(units), maxCharacters);
  lines.Add(line);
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
  return "conflict";
}

// The stable machine code of each reason, for --json.
std::string_view ReasonCode(ConflictReason reason) {
  switch (reason) {
    case ConflictReason::SameNewName:
      return "same-new-name";
    case ConflictReason::NameTaken:
      return "name-taken";
    case ConflictReason::NotAName:
      return "not-a-name";
    case ConflictReason::NotEncodable:
      return "not-encodable";
    case ConflictReason::TooLong:
      return "too-long";
    case ConflictReason::Cycle:
      return "cycle";
    case ConflictReason::MatchLimit:
      return "match-limit";
    case ConflictReason::LinkedNames:
      return "linked-names";
  }
  return "conflict";
}

// Why the rules leave a name as it is (--verbose): a code for --json and a
// text for people.
struct KeptReason {
  std::string_view code;
  std::string_view text;
};

KeptReason KeptReasonOfOutcome(NameOutcome outcome) {
  switch (outcome) {
    case NameOutcome::TooShort:
      return {"too-short", "too short"};
    case NameOutcome::OwnFile:
      return {"own-file", "the program's own file"};
    case NameOutcome::NoBaseName:
      return {"no-base-name", "no base name"};
    case NameOutcome::OtherExtension:
      return {"other-extension", "another extension"};
    case NameOutcome::EmptyBaseName:
      return {"empty-base-name", "the new base name would be empty"};
    case NameOutcome::NoNewName:
      return {"no-number", "the entry has no number"};
    case NameOutcome::GaveUp:
      return {ReasonCode(ConflictReason::MatchLimit), ReasonText(ConflictReason::MatchLimit)};
    case NameOutcome::NewName:
    case NameOutcome::Unchanged:
    case NameOutcome::Refused:
      break;
  }
  return {"unchanged", "the name does not change"};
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
  return Format("signal %1", {std::to_string(signal)});
}

std::string Counted(std::size_t made, std::size_t planned) {
  return Format(planned == 1 ? "%1 of %2 rename was made" : "%1 of %2 renames were made",
                {std::to_string(made), std::to_string(planned)});
}

std::string OutputFailure(int error) { return Format("cannot write the output: %1", {std::strerror(error)}); }

}  // namespace

int FdOutput::Write(std::string_view bytes) { return WriteAllTo(PosixCalls::System(), fd_, bytes); }

std::string ConflictLine(const Conflict& conflict) { return ConflictLine(conflict, u""); }

std::string ConflictLine(const Conflict& conflict, TextView folderPrefix) {
  return Format("tesmar: '%1%2' -> '%1%3': %4",
                {Shown(folderPrefix, kShownCharacters), Shown(conflict.oldName, kShownCharacters),
                 Shown(conflict.newName, kShownCharacters), ReasonText(conflict.reason)});
}

namespace {

std::string ErrnoName(int code) {
  if (const char* name = strerrorname_np(code)) return name;
  return "E" + std::to_string(code);
}

std::string ReasonOfCode(int code) {
  return code == kReplaceRiskCode ? "the file system cannot refuse to replace an entry" : std::strerror(code);
}

struct Counts {
  std::size_t planned = 0;
  std::size_t renamed = 0;
  std::size_t conflicts = 0;
};

// What a run says, as lines for people (renames on stdout, the rest on
// stderr) or as JSON Lines, every record on stdout.
class Report {
 public:
  Report(bool json, bool dryRun, Output& out, Output& err)
      : json_(json), dryRun_(dryRun), out_(out), err_(err) {}

  bool Json() const { return json_; }
  int FlushOut() { return out_.Flush(); }
  int OutError() const { return out_.Error(); }

  void Rename(const Folder& folder, const PlannedRename& rename, bool made,
              std::size_t maxCharacters = static_cast<std::size_t>(-1)) {
    if (!json_) {
      AppendRenameLine(out_, made, folder.shownPrefix, rename, maxCharacters);
      return;
    }
    nlohmann::ordered_json record;
    AddName(record, "old", folder, rename.oldName.ToText());
    AddName(record, "new", folder, rename.newName.ToText());
    record["status"] = made ? "renamed" : "planned";
    Write(record);
  }

  void Kept(const Folder& folder, TextView name, const KeptReason& reason) {
    if (!json_) {
      err_.Add(Format("tesmar: left '%1%2' as it is: %3",
                      {Shown(folder.shownPrefix), Shown(name, kShownCharacters), reason.text}));
      return;
    }
    nlohmann::ordered_json record;
    AddName(record, "old", folder, name);
    record["status"] = "kept";
    record["reason"] = reason.code;
    Write(record);
  }

  void Conflicted(const Folder& folder, const Conflict& conflict) {
    if (!json_) {
      err_.Add(ConflictLine(conflict, folder.shownPrefix));
      return;
    }
    nlohmann::ordered_json record;
    AddName(record, "old", folder, conflict.oldName);
    AddName(record, "new", folder, conflict.newName);
    record["status"] = "conflict";
    record["code"] = ReasonCode(conflict.reason);
    record["message"] = ReasonText(conflict.reason);
    Write(record);
  }

  // A rename that failed: the failure's own text, then the new name and the
  // system's reason.
  void Failed(const Folder& folder, const RenameFailure& failure) {
    const std::string message = Utf8(failure.Message());
    const std::string reason = ReasonOfCode(failure.error.code);
    if (!json_ || out_.Error() != 0) {
      err_.Add(Format("tesmar: %1 (-> %2: %3)", {message, Shown(failure.newName), reason}));
      return;
    }
    nlohmann::ordered_json record;
    AddName(record, "old", folder, failure.oldName);
    AddName(record, "new", folder, failure.newName);
    record["status"] = "failed";
    record["errno"] = failure.error.code == kReplaceRiskCode ? "replace-risk" : ErrnoName(failure.error.code);
    record["reason"] = reason;
    record["message"] = message;
    Write(record);
  }

  // Any other problem of the run; message without "tesmar: ".
  void Problem(std::string_view code, const std::string& message) {
    if (!json_ || out_.Error() != 0) {
      err_.Add(Format("tesmar: %1", {message}));
      return;
    }
    nlohmann::ordered_json record;
    record["status"] = "error";
    record["code"] = code;
    record["message"] = message;
    Write(record);
  }

  // A line only people need: --json says the same in its summary.
  void Note(const std::string& message) {
    if (!json_) err_.Add(Format("tesmar: %1", {message}));
  }

  void NothingDone() {
    if (!json_) out_.Add(kNothingDoneUtf8);
  }

  int Finish(int status, const Counts& counts) {
    if (json_) {
      nlohmann::ordered_json record;
      record["status"] = "summary";
      record["dry_run"] = dryRun_;
      record["planned"] = counts.planned;
      record["renamed"] = counts.renamed;
      record["conflicts"] = counts.conflicts;
      record["exit"] = status;
      Write(record);
    }
    out_.Flush();
    err_.Flush();
    return status;
  }

 private:
  void AddName(nlohmann::ordered_json& record, const std::string& key, const Folder& folder, TextView name) {
    Text full = folder.shownPrefix;
    full += name;
    bool exact = true;
    record[key] = JsonName(full, exact);
    if (!exact) {
      if (std::optional<std::string> bytes = EncodeName(full)) record[key + "_bytes"] = Hex(*bytes);
    }
  }

  void Write(const nlohmann::ordered_json& record) {
    out_.Add(record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  }

  bool json_;
  bool dryRun_;
  Lines out_;
  Lines err_;
};

struct FolderWork {
  Folder* folder;
  std::size_t longestName;
  CheckedPlan checked;
  std::vector<PlannedRename> listed;  // a dry run's plan in listing order
};

bool plansLeftToExit = false;

// Where the process ends with the run, its plans are not freed name by
// name: the exit gives the memory back at once, and 100,000 names cost
// more to free than to rename.
struct PlansLeftToExit {
  std::vector<FolderWork>& work;
  ~PlansLeftToExit() {
    if (!plansLeftToExit) return;
    // Kept where a pointer reaches it: nothing here is a leak. Without
    // the memory to keep it, the plans are freed after all.
    try {
      static auto* const kept = new std::vector<std::vector<FolderWork>>;
      kept->push_back(std::move(work));
    } catch (const std::bad_alloc&) {
    }
  }
};

// The listed names that no rename of plan takes away: what a given plan
// is checked against. Checked against the whole listing, an undo would
// hold each name of its plan twice, with the check's tables over both.
Listing NamesNotRenamed(Listing listed, const std::vector<PlannedRename>& plan) {
  // A name's form follows from its units, so that within one form and
  // length the stored bytes order names.
  const auto key = [](const Name& name) { return std::tuple(name.IsAscii(), name.size(), name.HashedBytes()); };
  // Positions of four bytes, held beside the listing and the plan; a plan
  // past them (which no check takes) is checked against the whole listing.
  if (plan.size() > std::numeric_limits<std::uint32_t>::max()) return listed;
  std::vector<std::uint32_t> byOldName(plan.size());
  for (std::size_t i = 0; i < byOldName.size(); ++i) byOldName[i] = static_cast<std::uint32_t>(i);
  std::sort(byOldName.begin(), byOldName.end(),
            [&](std::uint32_t one, std::uint32_t other) { return key(plan[one].oldName) < key(plan[other].oldName); });
  Listing others;
  for (Name& name : listed) {
    const auto found = std::lower_bound(byOldName.begin(), byOldName.end(), key(name),
                                        [&](std::uint32_t at, const auto& wanted) { return key(plan[at].oldName) < wanted; });
    if (found == byOldName.end() || !(plan[*found].oldName == name)) others.push_back(std::move(name));
  }
  return others;
}

}  // namespace

void LeavePlansToExit() { plansLeftToExit = true; }

int RunFolders(const RunConfig& config, std::vector<Folder>& folders, Output& out, Output& err,
               RunJournal* journal) {
  Report report(config.json, config.dryRun, out, err);
  Counts counts;
  bool foundBefore = false;
  for (const Folder& folder : folders) {
    for (const auto& [code, message] : folder.problems) {
      report.Problem(code, message);
      foundBefore = true;
    }
  }
  const auto finish = [&](int status) {
    return report.Finish(status == kDone && foundBefore ? kRenameFailed : status, counts);
  };

  if (journal != nullptr) {
    if (!config.dryRun) {
      if (const std::string problem = journal->Lock(folders); !problem.empty()) {
        report.Problem("busy", problem);
        return finish(kRenameFailed);
      }
    }
    for (const auto& [code, notice] : journal->Notices(folders)) report.Problem(code, notice);
  }

  std::vector<FolderWork> work;
  // Declared after work, so that it takes the plans before they are freed.
  const PlansLeftToExit leftToExit{work};
  work.reserve(folders.size());
  bool missing = false;
  for (Folder& folder : folders) {
    FileSystem& fileSystem = *folder.fileSystem;
    auto entries = fileSystem.FolderPath() ? fileSystem.ListEntries() : std::nullopt;
    if (!entries) {
      const std::optional<PlatformError> failure = fileSystem.ListingFailure();
      report.Problem("cannot-list", Format("cannot list the directory '%1': %2",
                                           {Shown(folder.label), failure ? std::strerror(failure->code)
                                                                         : "the file system gives no reason"}));
      return finish(kNoDirectory);
    }
    // A prefix or a suffix that is by itself too long gives no name at all.
    for (const auto& [text, option] : {std::pair{&config.options.prefix, "--prefix"},
                                       std::pair{&config.options.suffix, "--suffix"}}) {
      if (fileSystem.NameProblemOf(*text) == NameProblem::TooLong) {
        report.Problem("option-too-long", Format("the text of %1 is longer than any name in this folder may be (%2)",
                                                 {option, std::to_string(fileSystem.LongestName())}));
        return finish(kBadUsage);
      }
    }

    // The inode numbers of the entries, for the journal; none without one.
    std::vector<std::uint64_t> ids = fileSystem.TakeListedEntryIds();
    if (ids.size() != entries->size()) ids.clear();

    if (folder.givenPlan) {
      // An undo: its renames are given, and every listed name counts.
      FolderWork& step = work.emplace_back(FolderWork{&folder, fileSystem.LongestName(), {}, {}});
      if (config.dryRun) step.listed = *folder.givenPlan;
      const Listing others = NamesNotRenamed(std::move(*entries), *folder.givenPlan);
      entries.reset();
      step.checked = CheckPlan(others, std::move(*folder.givenPlan), fileSystem);
      counts.conflicts += step.checked.conflicts.size();
      counts.planned += step.checked.order.size();
      continue;
    }

    // Entries not named on the command line stay, and count for conflicts.
    Listing others;
    if (!folder.everyEntry) {
      std::unordered_set<TextView> wanted(folder.named.begin(), folder.named.end());
      Listing chosen;
      std::vector<std::uint64_t> chosenIds;
      Text units;
      for (std::size_t i = 0; i < entries->size(); ++i) {
        Name& name = (*entries)[i];
        if (wanted.erase(name.View(units)) != 0) {
          chosen.push_back(std::move(name));
          if (!ids.empty()) chosenIds.push_back(ids[i]);
        } else {
          others.push_back(std::move(name));
        }
      }
      ids = std::move(chosenIds);
      for (const Text& name : folder.named) {
        if (wanted.count(TextView(name)) == 0) continue;
        report.Problem("no-such-entry", Format("cannot find '%1%2': %3", {Shown(folder.shownPrefix),
                                                                          Shown(name, kShownCharacters),
                                                                          std::strerror(ENOENT)}));
        missing = true;
      }
      *entries = std::move(chosen);
    }

    const std::size_t longestName = fileSystem.LongestName();
    // The own file is known by its identity, not by its name alone: an entry
    // that only bears the program's name is renamed like any other.
    FolderPlanning planning;
    planning.longestName = longestName;
    planning.entryIds = ids.empty() ? nullptr : &ids;
    planning.facts = folder.facts;
    planning.keptReasons = config.verbose;
    SplitListing split = PlanFolder(std::move(*entries), config.options, fileSystem, planning);
    std::vector<std::uint64_t>().swap(ids);
    if (split.refusal) {
      const StepsRefusal& refusal = *split.refusal;
      if (refusal.kind == StepsRefusal::Kind::UnreadableEntry) {
        report.Problem("cannot-stat", Format("cannot read the time and size of '%1%2': %3",
                                             {Shown(folder.shownPrefix), Shown(refusal.entry, kShownCharacters),
                                              std::strerror(refusal.error)}));
        return finish(kNoDirectory);
      }
      report.Problem(refusal.code, refusal.message);
      return finish(kBadUsage);
    }
    if (config.verbose) {
      for (std::size_t i = 0; i < split.keptReasons.size(); ++i) {
        const Name& listed = split.staying[i];
        if (folder.everyEntry && (listed == u"." || listed == u"..")) continue;
        report.Kept(folder, listed.ToText(), KeptReasonOfOutcome(split.keptReasons[i]));
      }
    }
    for (Name& name : others) split.staying.push_back(std::move(name));
    Listing().swap(others);

    FolderWork& step = work.emplace_back(FolderWork{&folder, longestName, {}, {}});
    // Only a dry run, which shows the plan in listing order on a conflict,
    // keeps a copy of it.
    if (config.dryRun) step.listed = split.plan;
    step.checked = CheckPlan(std::move(split), fileSystem);
    counts.conflicts += step.checked.conflicts.size();
    counts.planned += step.checked.order.size();
  }
  if (missing) {
    report.Note("an entry named on the command line is not there; nothing was renamed");
    counts.planned = 0;
    return finish(kNoDirectory);
  }

  if (counts.conflicts != 0) {
    counts.planned = 0;
    if (config.dryRun) {
      for (const FolderWork& step : work) {
        for (const PlannedRename& rename : step.listed) {
          const bool cut = rename.newName.size() > step.longestName;
          report.Rename(*step.folder, rename, false, cut ? kShownCharacters : static_cast<std::size_t>(-1));
        }
      }
      report.FlushOut();
    }
    for (const FolderWork& step : work) {
      for (const Conflict& conflict : step.checked.conflicts) report.Conflicted(*step.folder, conflict);
    }
    report.Note(Format(counts.conflicts == 1 ? "%1 conflict; nothing was renamed" : "%1 conflicts; nothing was renamed",
                       {std::to_string(counts.conflicts)}));
    return finish(kConflicts);
  }

  if (config.dryRun) {
    if (const int signal = StopSignal(); signal != 0) {
      report.Problem("signal", Format("stopped by %1; nothing was renamed", {SignalName(signal)}));
      return finish(kSignalBase + signal);
    }
    for (const FolderWork& step : work) {
      for (const PlannedRename& rename : step.checked.order) report.Rename(*step.folder, rename, false);
    }
    if (counts.planned == 0) report.NothingDone();
    if (const int error = report.FlushOut()) {
      report.Problem("output", OutputFailure(error));
      return finish(kRenameFailed);
    }
    return finish(kDone);
  }

  // The whole plan is made durable before the first rename, so that the run
  // can be undone whatever stops it.
  const bool journaled = journal != nullptr && counts.planned != 0;
  if (journaled) {
    std::vector<const Folder*> journalFolders;
    std::vector<const std::vector<PlannedRename>*> orders;
    for (const FolderWork& step : work) {
      journalFolders.push_back(step.folder);
      orders.push_back(&step.checked.order);
    }
    if (const std::string problem = journal->Record(journalFolders, orders); !problem.empty()) {
      report.Problem("journal", Format("%1; nothing was renamed (--no-journal renames without one)", {problem}));
      counts.planned = 0;
      return finish(kRenameFailed);
    }
  }

  // Each line goes out as its rename is made; none is kept. A stop signal
  // or an output that cannot be written stops the run before the next one.
  const std::size_t planned = counts.planned;
  std::size_t& renamed = counts.renamed;
  std::optional<RenameFailure> failure;
  const Folder* failedIn = nullptr;
  if (StopSignal() == 0) {
    try {
      for (FolderWork& step : work) {
        bool stopped = false;
        failure = ApplyCheckedPlan(*step.folder->fileSystem, step.checked,
                                  [&](const PlannedRename& rename) {
                                    ++renamed;
                                    report.Rename(*step.folder, rename, true);
                                    stopped = StopSignal() != 0 || report.OutError() != 0;
                                    return !stopped;
                                  });
        if (failure) failedIn = step.folder;
        if (failure || stopped) break;
      }
    } catch (const std::bad_alloc&) {
      report.FlushOut();
      report.Problem("out-of-memory", Format("out of memory; %1", {Counted(renamed, planned)}));
      return finish(kOutOfMemory);
    }
  }
  if (renamed == 0 && planned == 0) report.NothingDone();
  const int outputError = report.FlushOut();
  if (journaled) {
    journal->End(renamed, failure ? std::optional<std::size_t>(renamed) : std::nullopt,
                 failure || outputError != 0 ? 0 : StopSignal());
  }

  int status = kDone;
  if (failure) {
    if (failure->error.code == kReplaceRiskCode) {
      report.Problem("replace-risk",
                     Format("cannot rename '%1%2' to '%1%3': this file system cannot refuse to replace an existing "
                            "entry (--allow-replace-race renames all the same); %4",
                            {Shown(failedIn->shownPrefix), Shown(failure->oldName), Shown(failure->newName),
                             Counted(renamed, planned)}));
    } else {
      report.Failed(*failedIn, *failure);
    }
    if (!failure->strandedName.empty()) {
      report.Problem("stranded", Format("'%1%2' is now named '%1%3': its rename to '%4' stopped between its two steps",
                                        {Shown(failedIn->shownPrefix), Shown(failure->oldName),
                                         Shown(failure->strandedName), Shown(failure->newName)}));
    }
    status = kRenameFailed;
  }
  if (outputError != 0) {
    report.Problem("output", Format("%1; %2", {OutputFailure(outputError), Counted(renamed, planned)}));
    status = kRenameFailed;
  }
  for (const FolderWork& step : work) {
    for (const Text& name : step.folder->fileSystem->UnstoredSpellings()) {
      report.Problem("unstored-spelling",
                     Format("the folder does not show '%1%2' under exactly that name after its rename",
                            {Shown(step.folder->shownPrefix), Shown(name)}));
      status = kRenameFailed;
    }
  }
  if (const int signal = StopSignal(); signal != 0 && !failure && outputError == 0) {
    report.Problem("signal", Format("stopped by %1; %2", {SignalName(signal), Counted(renamed, planned)}));
    return finish(kSignalBase + signal);
  }
  return finish(status);
}

int RunTesmar(const CommandLine& line, FileSystem& fileSystem, Output& out, Output& err) {
  RunConfig config;
  if (std::string error; !MakeRunConfig(line, config, error)) return BadUsage(error, err);
  std::vector<Folder> folders(1);
  folders.front().fileSystem = &fileSystem;
  if (line.directoryGiven) folders.front().label = DecodeName(line.directory);
  return RunFolders(config, folders, out, err);
}

int BadUsage(const std::string& error, Output& err) {
  err.Write("tesmar: " + error + "\nTry 'tesmar --help' for more information.\n");
  return kBadUsage;
}

}  // namespace tesmar::cli
