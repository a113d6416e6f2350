// One tesmar run over a file system, with its output going to two streams:
// the whole program apart from parsing and entering the directory.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "command_line.h"
#include "edit_file.h"
#include "numbering.h"
#include "output.h"
#include "power_rename.h"
#include "report.h"
#include "run_config.h"
#include "tesmar/checked_plan.h"
#include "tesmar/file_system.h"

namespace tesmar::cli {

enum ExitStatus {
  kDone = 0,
  kRenameFailed = 1,  // a rename or the output failed part-way, or replacing was a risk
  kBadUsage = 2,
  kNoDirectory = 3,  // the folder cannot be entered or listed
  kConflicts = 4,
  kOutOfMemory = 5,
  kSignalBase = 128,  // + the number of the signal that stopped the run
};

// One folder of a run, opened by its file system.
struct Folder {
  FileSystem* fileSystem = nullptr;
  // The folder's open descriptor where fileSystem holds one, for what the
  // journal asks of the folder itself: its lock and its birth time. -1
  // where there is none (a file system in memory).
  int descriptor = -1;
  // The folder as messages name it: "." for the working directory.
  Text label = u".";
  // Put before every name of the folder in the output: empty for the
  // folder the run works in, else the folder as typed with its "/".
  Text shownPrefix;
  // Whether every entry is renamed, or only those named on the command line.
  bool everyEntry = true;
  std::vector<Text> named;  // without repeats
  // The times and sizes of entries, for --number in mtime or size order.
  EntryFactsReader facts;
  // Renames given whole (an undo's, or the pairs of --map), instead of the
  // rules over the entries.
  std::optional<std::vector<PlannedRename>> givenPlan;
  // Whether the user gave that plan (--map): then each of its old names
  // must be listed, takes its entry's id from the listing, and the plan's
  // conflicts are settled as --on-conflict says.
  bool givenByUser = false;
  // Whether each given rename's entryId is its entry's as listed when the
  // plan was made by hand: an entry no longer under its old name with that
  // id is a conflict. The folder's listing keeps its entries' ids.
  bool givenEntriesKnown = false;
  // Problems found before the run (an undo's entries left alone): a code
  // for --json and a message each. The run still renames; its status is 1.
  std::vector<std::pair<std::string, std::string>> problems;
  // What the entries' files give, for the placeholders of their values;
  // none: every value is missing.
  MetadataReader metadata;
  // Empty, or why the readers that an entry's value needed cannot be had
  // (a problem without "tesmar: "): the run then renames nothing. None:
  // the readers never fail.
  std::function<std::string()> metadataFailure;
};

// What a run records of itself, so that it can be undone, and the locks
// that keep other runs out of its folders. One that only locks (a run
// without a journal) records nothing. RunFolders asks it in this order;
// each text it gives back is a problem (without "tesmar: ") that stops the
// run before its first rename.
class RunJournal {
 public:
  virtual ~RunJournal() = default;
  // Before a run that renames is listed: the folders are its own until it ends.
  virtual std::string Lock(const std::vector<Folder>& folders) = 0;
  // Then, before the folders are listed: what an earlier run left to say
  // (an interrupted run, journals removed), a code for --json and a line
  // each.
  virtual std::vector<std::pair<std::string, std::string>> Notices(const std::vector<Folder>& folders) = 0;
  // Once every plan is checked, before the first rename: each folder's
  // renames in the order they will be made, made durable.
  virtual std::string Record(const std::vector<const Folder*>& folders,
                             const std::vector<const std::vector<PlannedRename>*>& orders) = 0;
  // How the run ended: renames made (over the whole run), the index of the
  // rename that failed, or the signal that stopped it.
  virtual void End(std::size_t made, std::optional<std::size_t> failedIndex, int signal) = 0;
};

// What a run says last, before its --json summary, given its exit status
// and whether it renamed anything.
using RunEnding = std::function<void(int status, bool renamedAny, Report& report)>;

// Lists every folder, checks the plans of them all and, when nothing
// conflicts anywhere and this is no dry run, renames, folder by folder.
// Rename lines go to out, everything else to err; with --json every record
// goes to out. Stops between two renames when a stop signal comes
// (StopSignal) or out cannot be written. Returns the exit status.
int RunFolders(const RunConfig& config, std::vector<Folder>& folders, Output& out, Output& err,
               RunJournal* journal = nullptr, const RunEnding& ending = {});

// Lists and plans every folder as a run would, without a lock and without
// checking the plans: into taken, each folder's entries that the run would
// take, in the natural order of their names, each with the new name that
// the rules give it (its own where they give none) and its listed id.
// kDone, or the exit status after what stopped it was said.
int PlanTakenEntries(const RunConfig& config, std::vector<Folder>& folders, Output& out, Output& err,
                     std::vector<std::vector<EditEntry>>& taken);

// For a process that ends once RunFolders returns: the plans of its runs
// are left for the exit to give back, not freed one name at a time.
void LeavePlansToExit();

// RunFolders over every entry of the folder of fileSystem, with the config
// of line; a line that makes none is bad usage, said on err.
int RunTesmar(const CommandLine& line, FileSystem& fileSystem, Output& out, Output& err);

// Says on err why the arguments cannot be used (error, without "tesmar: ")
// and where to read more; returns kBadUsage.
int BadUsage(const std::string& error, Output& err);

}  // namespace tesmar::cli
