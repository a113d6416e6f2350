// The index of runs: what each sealed journal planned (its run, arguments
// and folders, without the renames), kept in one file of the state folder
// so that listing a folder's runs reads a few bytes of each journal, not
// all of them. It is a cache: whatever it lacks or gets wrong is read from
// the journals again. docs/journal-format.md describes its layout.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "journal_format.h"
#include "state_directory.h"

namespace tesmar::cli {

inline constexpr std::string_view kIndexName = "runs.index";
inline constexpr std::string_view kIndexLockName = "runs.index.lock";
inline constexpr std::string_view kIndexMagic{"TESMARX\n", 8};
inline constexpr std::uint32_t kIndexFormat = 1;
// Arguments longer than this in all (a run over many named entries) are
// left in the journal: the index stays small, and only a list of the
// folder's own runs reads them there.
inline constexpr std::size_t kIndexArgumentBytes = 4096;

// A journal file as it was when indexed: while the same file has the same
// size and change time, its plan is the one indexed.
struct JournalFile {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t changed = 0;  // st_ctim, nanoseconds
  bool operator==(const JournalFile&) const = default;
};
JournalFile JournalFileOf(const struct stat& status);

struct IndexEntry {
  Journal journal;  // folders with their counts, no renames; no end
  // Whether journal.arguments are the run's (see kIndexArgumentBytes).
  bool argumentsKept = true;
  // The bytes of the plan up to and with the seal, and the seal's CRC: the
  // end record, if any, is the 32 bytes after them.
  std::uint64_t planBytes = 0;
  std::uint32_t sealCrc = 0;
  JournalFile file;
};

std::string EncodeIndex(const std::vector<IndexEntry>& entries);
// nullopt for bytes that are not a whole, intact index of this format.
std::optional<std::vector<IndexEntry>> DecodeIndex(std::string_view bytes);

// The index, or nullopt where there is none, it is damaged or it is not
// the effective user's.
std::optional<std::vector<IndexEntry>> ReadIndex(const StateDirectory& state);

// Under the index's own lock: reads it again, puts changed in place of the
// entries of the same ids, drops those of gone whose journal is no longer
// there, and writes it whole under a temporary name that then replaces it.
std::optional<JournalError> UpdateIndex(const StateDirectory& state, const std::vector<IndexEntry>& changed,
                                        const std::vector<std::string>& gone);

}  // namespace tesmar::cli
