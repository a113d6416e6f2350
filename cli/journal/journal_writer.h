// The writer of one run's journal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "journal.h"
#include "journal_format.h"
#include "state_directory.h"
#include "tesmar/name.h"

namespace tesmar::cli {

struct RunStart {
  std::vector<std::string> arguments;  // the argument vector as given
  std::string reverses;                // for an undo: the id of the run it reverses
  std::int64_t time = 0;               // 0: now
};

// Writes one run's journal. Begin, AddFolder with its renames for each
// folder (in the order the renames will be made), then Seal: only after it
// has succeeded may the first rename be made. End when the run has ended.
// The journal stays locked (flock) until the writer is destroyed, which
// tells a live run from an interrupted one.
class JournalWriter {
 public:
  explicit JournalWriter(const PosixCalls& calls = PosixCalls::System());
  ~JournalWriter();
  JournalWriter(const JournalWriter&) = delete;
  JournalWriter& operator=(const JournalWriter&) = delete;

  // Creates the run's file in the state folder, under a name no reader
  // takes for a journal until Seal. state must outlive the writer.
  std::optional<JournalError> Begin(const StateDirectory& state, const RunStart& start);
  void AddFolder(std::string_view shownPath, FolderIdentity identity);
  // The exact old and new name bytes, and the entry's inode number from the
  // listing (d_ino).
  void AddRename(std::string_view oldName, std::string_view newName, std::uint64_t inode);
  // The same from the engine's names, encoded where they are not ASCII into
  // buffers kept from call to call. A name that has no bytes fails the
  // journal (at Seal).
  void AddRename(const Name& oldName, const Name& newName, std::uint64_t inode);
  // Writes what is left, makes the file durable, gives it its journal name
  // and makes that durable too. A journal of no renames is removed instead:
  // a run that renames nothing leaves none.
  std::optional<JournalError> Seal();
  // Appends the end record and makes it durable; once.
  std::optional<JournalError> End(const RunEnd& end);

  const std::string& Id() const { return id_; }
  // The journal's path (once sealed, else the file being written).
  std::string Path() const;
  bool Sealed() const { return sealed_; }

 private:
  void Fail(std::string_view sentence, int error);
  // Adds bytes to the buffer, writing it out first when they do not fit.
  void Put(std::string_view bytes);
  void Flush();
  std::optional<JournalError> WriteAll(const char* bytes, std::size_t size);
  void CloseFiles();

  // Adds the run to the index of runs; the index is a cache, so a failure
  // costs a later run one read of the whole journal and nothing else.
  void Index();

  const PosixCalls& calls_;
  const StateDirectory* state_ = nullptr;
  std::string id_;
  int folderFd_ = -1;  // the state folder's, not the writer's own
  int fd_ = -1;
  Journal summary_;  // what the index keeps of the run
  std::uint64_t planBytes_ = 0;
  bool sealed_ = false;
  bool ended_ = false;
  // The buffer is allocated once; used_ bytes of it are taken.
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
  std::string record_;  // for the few records other than renames
  std::uint32_t crc_ = 0;  // of every byte written before buffer_
  std::uint32_t sealCrc_ = 0;
  std::uint64_t renames_ = 0;
  std::optional<JournalError> error_;
  std::string oldBytes_;
  std::string newBytes_;
};

}  // namespace tesmar::cli
