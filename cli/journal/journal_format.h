// The bytes of a run's journal: what the run planned, folder by folder and
// in the order the renames are made, and how it ended. Written once, in one
// pass; read back only to list runs and to undo one. docs/journal-format.md
// describes the layout for readers outside this program.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tesmar/folder_identity.h"

namespace tesmar::cli {

inline constexpr std::uint32_t kJournalFormat = 1;
inline constexpr std::string_view kJournalMagic{"TESMARJ\n", 8};
inline constexpr std::size_t kEndRecordBytes = 32;
inline constexpr char kRenameTag = 'N';

// A rename of a journal's folder, as its JournalRenames gives it: views of
// the bytes it holds, valid while it holds them.
struct JournalRename {
  std::string_view oldName;  // the exact bytes
  std::string_view newName;
  std::uint64_t inode = 0;  // the entry's inode number as the listing gave it
  bool operator==(const JournalRename&) const = default;
};

// A folder's renames, in order, held compactly: an undo of a million
// entries holds them all at once beside the plan it makes of them. The
// names lie in blocks of a fixed number of renames, so that the blocks
// behind the renames still wanted can be let go (Truncate).
class JournalRenames {
 public:
  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = JournalRename;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = JournalRename;

    Iterator() = default;
    Iterator(const JournalRenames* renames, std::size_t index) : renames_(renames), index_(index) {}
    JournalRename operator*() const { return (*renames_)[index_]; }
    Iterator& operator++() {
      ++index_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++index_;
      return before;
    }
    bool operator==(const Iterator& other) const { return index_ == other.index_; }

   private:
    const JournalRenames* renames_ = nullptr;
    std::size_t index_ = 0;
  };
  using iterator = Iterator;
  using const_iterator = Iterator;
  using value_type = JournalRename;

  JournalRenames() = default;
  JournalRenames(std::initializer_list<JournalRename> renames);  // NOLINT(google-explicit-constructor)

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  JournalRename operator[](std::size_t index) const;
  JournalRename at(std::size_t index) const;
  JournalRename front() const { return (*this)[0]; }
  JournalRename back() const { return (*this)[size_ - 1]; }
  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, size_); }

  // Copies the names in.
  void push_back(const JournalRename& rename);
  void reserve(std::size_t count);
  void clear();
  // Keeps the first count renames; the blocks wholly behind them are freed.
  void Truncate(std::size_t count);
  // The renames the other way round (each new name back to its old one)
  // and in reverse order. Built from the last one first, freeing what it
  // has taken, so that the two are never held whole at once.
  void Invert();

  bool operator==(const JournalRenames& other) const;

 private:
  static constexpr std::size_t kBlockRenames = 1024;
  struct Record {
    std::uint64_t inode = 0;
    std::uint32_t begin = 0;  // of the old name in the block's names; the new name follows it
    std::uint32_t oldSize = 0;
  };
  struct Block {
    std::size_t first = 0;  // the index of its first rename
    std::string names;
    std::vector<Record> records;
  };
  // The block that holds index: blocks hold kBlockRenames each, unless one
  // was closed early because its names passed what a Record can address.
  std::size_t BlockOf(std::size_t index) const;
  void CloseLastBlock();

  std::vector<Block> blocks_;
  std::size_t size_ = 0;
};

struct JournalFolder {
  std::string path;  // for display
  FolderIdentity identity;
  std::uint64_t renameCount = 0;  // also when the renames were not kept
  JournalRenames renames;
  bool operator==(const JournalFolder&) const = default;
};

enum class RunOutcome : std::uint8_t {
  Completed = 0,
  Failed = 1,     // stopped at the rename failedIndex
  Signalled = 2,  // stopped by the signal
};

struct RunEnd {
  RunOutcome outcome = RunOutcome::Completed;
  std::uint64_t made = 0;  // renames made, counted over the whole run
  std::uint64_t failedIndex = 0;  // Failed: the index of the rename that failed
  std::uint32_t signal = 0;       // Signalled: its number
  bool operator==(const RunEnd&) const = default;
};

struct Journal {
  std::string id;
  std::int64_t time = 0;  // nanoseconds since 1970, UTC
  std::string reverses;   // the id of the run this one undoes, or empty
  std::vector<std::string> arguments;
  std::vector<JournalFolder> folders;
  // None: the run was interrupted (killed, power lost) or is still running.
  std::optional<RunEnd> end;
  // Bytes after the plan that are no whole, intact end record: the plan is
  // sound, how the run ended is not known.
  bool endDamaged = false;

  std::uint64_t RenameCount() const;
  // The run-wide index of the first rename of folders[folder]: renames are
  // numbered across the run in the journal's order.
  std::uint64_t FirstIndexOf(std::size_t folder) const;
};

// CRC-32 as zlib and PNG compute it (reflected 0xEDB88320, inverted), from
// the value of the bytes before (0 for none).
std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t size);

// Record encoders: each appends to out. The buffer keeps its capacity from
// call to call, so a rename costs a copy of its bytes and no allocation.
void AppendRunRecord(std::string& out, std::string_view id, std::int64_t time,
                     std::string_view reverses);
void AppendArgumentRecord(std::string& out, std::string_view argument);
void AppendFolderRecord(std::string& out, std::string_view path, FolderIdentity identity);
void AppendRenameRecord(std::string& out, std::string_view oldName, std::string_view newName,
                        std::uint64_t inode);
// The bytes of a rename record, and the record encoded at out (which has
// room for them); returns the end of what was written.
inline std::size_t RenameRecordBytes(std::size_t oldSize, std::size_t newSize) { return 17 + oldSize + newSize; }
inline std::size_t RenameRecordBytes(std::string_view oldName, std::string_view newName) {
  return RenameRecordBytes(oldName.size(), newName.size());
}
char* EncodeRenameRecord(char* out, std::string_view oldName, std::string_view newName, std::uint64_t inode);

// A little-endian field at out; returns its end. Inline: a rename record
// is a few of these around its names.
template <typename Unsigned>
char* EncodeField(char* out, Unsigned value) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, &value, sizeof value);
    return out + sizeof value;
  } else {
    for (std::size_t i = 0; i < sizeof value; ++i) *out++ = static_cast<char>(value >> (8 * i));
    return out;
  }
}
// For an encoder that writes the names itself: a rename record is
// EncodeRenameStart, the old name's bytes, EncodeField(new name's size as
// std::uint32_t), the new name's bytes.
inline char* EncodeRenameStart(char* out, std::uint64_t inode, std::uint32_t oldSize) {
  *out = kRenameTag;
  return EncodeField(EncodeField(out + 1, inode), oldSize);
}
// The header: magic and format.
void AppendHeader(std::string& out);
// The seal's first part; its checksum follows as four bytes (AppendU32):
// the CRC of every byte of the file before that field.
void AppendSealStart(std::string& out, std::uint64_t renameCount);
void AppendU32(std::string& out, std::uint32_t value);
// The end record. Its checksum runs on from the seal's checksum, which
// binds it to its plan (run on over the checksum field itself, a CRC gives
// the same value for every plan).
std::array<char, kEndRecordBytes> EndRecord(const RunEnd& end, std::uint32_t sealCrc);

struct ParsedJournal {
  std::optional<Journal> journal;
  std::string problem;  // why there is none, as a phrase: "is truncated ..."
  // Of a journal: the bytes up to and with the seal, and the seal's CRC.
  std::uint64_t planBytes = 0;
  std::uint32_t sealCrc = 0;
};

// Checks and reads a whole journal. Without keepRenames each folder keeps
// its count only (for listing runs); every byte is checked all the same.
// Every recorded name must be one entry's name (not empty, no '/' or NUL,
// not "." or ".."): a journal that holds any other is damaged.
ParsedJournal ParseJournal(std::string_view bytes, bool keepRenames = true);

// How a run ended, from the bytes after its plan (which held renameCount
// renames and sealed with sealCrc); nothing unless they are one whole,
// intact end record of that plan.
std::optional<RunEnd> ParseEndRecord(std::string_view rest, std::uint32_t sealCrc, std::uint64_t renameCount);

// The bytes of a journal a piece at a time: each call gives the next piece,
// valid until the next call, and an empty one at the end.
using JournalBytes = std::function<std::string_view()>;

// The same from the bytes as they come, so that a large journal is never
// held whole beside what is read from it. Reads to the end when it is sound.
ParsedJournal ParseJournal(const JournalBytes& next, bool keepRenames = true);

}  // namespace tesmar::cli
