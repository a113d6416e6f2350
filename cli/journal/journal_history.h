// The list of a folder's runs.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "journal.h"
#include "journal_format.h"
#include "journal_reading.h"
#include "state_directory.h"

namespace tesmar::cli {

// One run as listed for a folder, newest first.
struct RunSummary {
  Journal journal;       // its folders keep their counts, not their renames
  std::string path;      // the journal file
  bool live = false;     // its run holds the lock: it is still running
  bool interrupted = false;  // no end record, and not live
  std::string reversedBy;    // the newest run that undoes this one, or empty
  // Undone by a run that completed and was not itself undone.
  bool undone = false;
  // Found by the folder's path alone: the identity differs (a file system
  // whose numbers change from mount to mount, or another folder there now).
  bool matchedByPath = false;
};

struct History {
  std::vector<RunSummary> runs;
  // Journals that could not be read, and the state folder when it could
  // not be listed (id empty). Of any folder: they may be this one's.
  std::vector<UnreadableJournal> unreadable;
  // Files with a journal's name that another user owns, or that are no
  // regular files: named, never read.
  std::vector<JournalError> foreign;
};

// The runs that worked in the folder: by identity, or, where no journal
// has it, by its path. Reads the index of runs and, of each journal the
// index knows unchanged, its end record only; a journal it does not know
// is read whole once and added to it.
History ListHistory(const StateDirectory& state, FolderIdentity identity, std::string_view folderPath);
// The same for each of several folders (identity and path), from one look
// at the journals.
std::vector<History> ListHistories(const StateDirectory& state,
                                   const std::vector<std::pair<FolderIdentity, std::string>>& folders);

}  // namespace tesmar::cli
