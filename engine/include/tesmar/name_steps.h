// The seam through which a front end takes over steps of the new-name rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "tesmar/file_system.h"
#include "tesmar/text_rules.h"

namespace tesmar {

struct RenameOptions;

inline constexpr std::size_t kNoListingPosition = static_cast<std::size_t>(-1);

// What the rules make of one listed entry: a new name, or why it keeps its
// name.
enum class NameOutcome : std::uint8_t {
  NewName,
  TooShort,        // kLongestSkippedName units or fewer: never reaches the dialog's rules
  DotEntry,        // "." or "..", the folder itself or its parent
  Hidden,          // starts with a full stop, and hidden entries are left alone
  OwnFile,         // the running program's own file
  NoBaseName,
  OtherExtension,  // not through the extension filter
  EmptyBaseName,   // the new base name would be empty
  Unchanged,       // the new name is the name itself
  NoNewName,       // the front end's steps make none for it
  GaveUp,          // the steps gave up on it at a limit of their work: a conflict of the plan
  Refused,         // the steps refuse to go on (NameSteps::TakeRefusal): nothing is renamed
};

// What one of a front end's steps made of a part of a name.
enum class StepResult : std::uint8_t {
  Done,
  NoNewName,  // the entry gets no new name and keeps its name
  GaveUp,     // the step gave up on the name at a limit of its work
  Refused,    // the step refuses to go on; TakeRefusal says why
};

// Why a front end's steps cannot plan a folder: the run renames nothing.
struct StepsRefusal {
  enum class Kind : std::uint8_t {
    Options,          // the options cannot be applied here; code and message say why
    UnreadableEntry,  // what the steps read of entry beyond its name cannot be read
  };
  Kind kind = Kind::Options;
  std::string code;     // Options: stable, for machines
  std::string message;  // Options: for people
  Text entry;           // UnreadableEntry: the entry as listed
  int error = 0;        // UnreadableEntry: the platform's error code
};

// What a front end's steps may read of an entry beyond its name.
struct EntryFacts {
  std::int64_t modifiedSeconds = 0;
  std::int64_t modifiedNanoseconds = 0;
  std::uint64_t size = 0;
};

// Fills facts for the named entry of a folder; returns 0 or the platform's
// error code.
using EntryFactsReader = std::function<int(const Text& name, EntryFacts& facts)>;

// A folder whose listing is about to be planned, as its steps are told of it.
struct FolderToPlan {
  const Listing& entries;
  // The position in entries of the program's own file, which keeps its
  // name; kNoListingPosition when the folder does not hold it.
  std::size_t ownFile;
  const RenameOptions& options;
  const EntryFactsReader& facts;
};

// The steps of ComputeNewName that a front end may take over: its own
// find-and-replace, added texts that change from entry to entry, and case
// changes beyond A to Z. Each call names the entry being renamed.
class NameSteps {
 public:
  virtual ~NameSteps() = default;

  // Before the names of a folder are planned (PlanFolder): what the steps
  // need of the whole folder. A refusal stops the run before any name.
  virtual std::optional<StepsRefusal> StartFolder(const FolderToPlan& /*folder*/) { return std::nullopt; }

  // Appends text (the base name, or the extension where the replacement
  // applies to it) of entry name with find-and-replace done. Anything but
  // Done: the entry keeps its name.
  virtual StepResult AppendReplaced(Text& out, TextView text, TextView name) = 0;

  // Appends added (the prefix or the suffix) as it stands for entry name.
  virtual void AppendAdded(Text& out, TextView added, TextView name) = 0;

  // Changes the case of text, one part of a new name (the composed base name
  // or the extension) at a time; its length may change.
  virtual void ChangeCase(Text& text, bool upper) = 0;

  // Changes the composed base name (prefix, replaced base name, suffix)
  // before its case is changed; its length may change.
  virtual void ChangeComposedBase(Text& /*composed*/) {}

  // Changes the whole new name, base name and extension, once its case is
  // changed: the last step before it is compared with the old name.
  virtual void FinishName(Text& /*newName*/) {}

  // The position in its listing of the entry whose new name comes next;
  // kNoListingPosition once a listing is done. Told by PlanRenames,
  // PlanRenamesFrom and PlanFolder, never by ComputeNewName alone.
  virtual void AtListingPosition(std::size_t /*position*/) {}

  // Whether the steps use AtListingPosition at all; asked once a listing,
  // so that steps without numbers cost no call an entry.
  virtual bool WantsListingPositions() const { return true; }

  // After a step gave Refused: why. Asked once.
  virtual StepsRefusal TakeRefusal() { return {}; }

  // Whether AppendAdded, AppendReplaced and ChangeComposedBase do just
  // what the rules' own steps do with the texts of the options (the last
  // nothing): the rules then compose the name themselves, without those
  // calls. Asked for each name.
  bool ComposesAsTheRules() const { return composesAsTheRules_; }

  // Whether ChangeComposedBase and FinishName change anything; where they
  // do not, they are not called. Asked for each name.
  bool ChangesComposedBases() const { return changesComposedBases_; }
  bool FinishesNames() const { return finishesNames_; }

 protected:
  void ComposeAsTheRules(bool composes) { composesAsTheRules_ = composes; }
  void ChangeComposedBases(bool changes) { changesComposedBases_ = changes; }
  void FinishNames(bool finishes) { finishesNames_ = finishes; }

 private:
  bool composesAsTheRules_ = false;
  bool changesComposedBases_ = true;
  bool finishesNames_ = true;
};

}  // namespace tesmar
