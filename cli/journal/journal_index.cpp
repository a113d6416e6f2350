/*
 * Keeps the index of runs as one file in the state folder, holding each journal's plan so that
 * listings need not read whole journals. EncodeIndex and DecodeIndex turn entries into bytes and
 * back: fixed-width little-endian numbers, strings prefixed by their length, and a CRC over
 * everything before it. The Fields reader bounds every read so that damaged bytes yield nullopt
 * rather than a crash or a large allocation. ReadIndex loads and decodes the file. UpdateIndex
 * re-reads it under its lock, merges the changes and replaces it through a temporary file.
 */
#include "journal_index.h"

#include <fcntl.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "run_id.h"
#include "shown.h"
#include "tesmar/posix_io.h"

namespace tesmar::cli {
namespace {

// Written beside the index and then renamed over it, so a reader of kIndexName never sees a
// half-written file.
constexpr std::string_view kIndexTemporaryName = "runs.index.new";
// In place of the count of arguments: they were left in the journal.
constexpr std::uint32_t kArgumentsNotKept = 0xFFFFFFFFu;
// Tries at taking the index's lock, 10 ms apart.
constexpr int kLockAttempts = 100;
// An index larger than this is no index of ours: it is not read.
constexpr std::size_t kLargestIndex = std::size_t{64} << 20;

// Least significant byte first: 0x01020304 is written as the bytes 04 03 02 01.
void PutU32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>(value >> (8 * i));
}
void PutU64(std::string& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>(value >> (8 * i));
}
// No terminator: the length prefix alone tells the reader where the string ends.
void PutString(std::string& out, std::string_view text) {
  PutU32(out, static_cast<std::uint32_t>(text.size()));
  out += text;
}

// Reads fields from the front; once past the end, every field is 0 and
// Bad() is true.
class Fields {
 public:
  // Only views the bytes; they must outlive the reader.
  explicit Fields(std::string_view bytes) : bytes_(bytes) {}
  std::uint64_t Unsigned(std::size_t size) {
    // at_ never passes bytes_.size(), so the subtraction cannot wrap; a short read jumps to the
    // end, so every later read fails too.
    if (bytes_.size() - at_ < size) {
      bad_ = true;
      at_ = bytes_.size();
      return 0;
    }
    std::uint64_t value = 0;
    // The inverse of PutU32 and PutU64: byte i supplies bits 8*i and up.
    for (std::size_t i = 0; i < size; ++i) value |= std::uint64_t{static_cast<unsigned char>(bytes_[at_ + i])} << (8 * i);
    at_ += size;
    return value;
  }
  std::uint32_t U32() { return static_cast<std::uint32_t>(Unsigned(4)); }
  std::uint64_t U64() { return Unsigned(8); }
  std::string String() {
    const std::uint32_t size = U32();
    // The length read is checked against the bytes still left, so a damaged length cannot reach
    // past the view.
    if (bytes_.size() - at_ < size) {
      bad_ = true;
      at_ = bytes_.size();
      return {};
    }
    std::string text(bytes_.substr(at_, size));
    at_ += size;
    return text;
  }
  // A count of items each at least least bytes long: more than the bytes
  // left can hold is damage, not a reason to allocate.
  std::uint32_t Count(std::size_t least) {
    const std::uint32_t count = U32();
    // With 10 bytes left and least 4, a count of 2 passes and 3 is damage; the caller then sizes
    // nothing.
    if (count > (bytes_.size() - at_) / least) bad_ = true;
    return bad_ ? 0 : count;
  }
  bool Bad() const { return bad_; }
  // Lets DecodeIndex refuse bytes left over after the last entry.
  bool AtEnd() const { return at_ == bytes_.size(); }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
  bool bad_ = false;
};

JournalError IndexError(const StateDirectory& state, std::string_view sentence, std::string_view name, int error) {
  return ErrorOf(sentence, state.PathOf(name), error);
}

}  // namespace

// Change time in nanoseconds: 2 s and 5 ns give 2,000,000,005. Any write or rename of the file
// changes it, and the entry then no longer matches.
JournalFile JournalFileOf(const struct stat& status) {
  return JournalFile{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
                     static_cast<std::uint64_t>(status.st_size),
                     static_cast<std::int64_t>(status.st_ctim.tv_sec) * 1'000'000'000 + status.st_ctim.tv_nsec};
}

// Entries are written in the order given; UpdateIndex passes them sorted by id.
std::string EncodeIndex(const std::vector<IndexEntry>& entries) {
  std::string out(kIndexMagic);
  PutU32(out, kIndexFormat);
  PutU32(out, static_cast<std::uint32_t>(entries.size()));
  for (const IndexEntry& entry : entries) {
    const Journal& journal = entry.journal;
    PutString(out, journal.id);
    PutU64(out, static_cast<std::uint64_t>(journal.time));
    PutString(out, journal.reverses);
    std::size_t argumentBytes = 0;
    for (const std::string& argument : journal.arguments) argumentBytes += argument.size();
    // Too many arguments, or arguments not kept, give the sentinel in place of a count. For
    // example, 5,000 argument bytes exceed 4,096, so none are stored, and a reader must fetch them
    // from the journal.
    if (!entry.argumentsKept || argumentBytes > kIndexArgumentBytes) {
      PutU32(out, kArgumentsNotKept);
    } else {
      PutU32(out, static_cast<std::uint32_t>(journal.arguments.size()));
      for (const std::string& argument : journal.arguments) PutString(out, argument);
    }
    PutU32(out, static_cast<std::uint32_t>(journal.folders.size()));
    for (const JournalFolder& folder : journal.folders) {
      PutU64(out, folder.identity.device);
      PutU64(out, folder.identity.inode);
      PutU64(out, folder.renameCount);
      PutString(out, folder.path);
    }
    PutU64(out, entry.planBytes);
    PutU32(out, entry.sealCrc);
    PutU64(out, entry.file.device);
    PutU64(out, entry.file.inode);
    PutU64(out, entry.file.size);
    PutU64(out, static_cast<std::uint64_t>(entry.file.changed));
  }
  // The CRC covers the magic, the format and every entry, so any change to them shows at decode.
  PutU32(out, Crc32(0, out.data(), out.size()));
  return out;
}

std::optional<std::vector<IndexEntry>> DecodeIndex(std::string_view bytes) {
  // Beyond the magic, the smallest index holds three 4-byte fields: the format, the count of
  // entries and the CRC.
  if (bytes.size() < kIndexMagic.size() + 12 || bytes.substr(0, kIndexMagic.size()) != kIndexMagic) return std::nullopt;
  const std::string_view body = bytes.substr(0, bytes.size() - 4);
  // The last 4 bytes are the CRC; body is everything before them.
  Fields crc(bytes.substr(body.size()));
  if (crc.U32() != Crc32(0, body.data(), body.size())) return std::nullopt;
  Fields fields(body.substr(kIndexMagic.size()));
  if (fields.U32() != kIndexFormat) return std::nullopt;
  // The least bytes an entry can take: the lengths of id and reverses (4 each), time 8, the count
  // of arguments 4, the count of folders 4, planBytes 8, sealCrc 4 and the file's four numbers
  // (32), giving 68 in all.
  std::vector<IndexEntry> entries(fields.Count(4 + 8 + 4 + 4 + 4 + 8 + 4 + 32));
  for (IndexEntry& entry : entries) {
    Journal& journal = entry.journal;
    journal.id = fields.String();
    journal.time = static_cast<std::int64_t>(fields.U64());
    journal.reverses = fields.String();
    // Reads ahead on a copy: on the sentinel the copy is adopted, skipping it; otherwise fields is
    // unchanged and Count reads the same 4 bytes as the count.
    Fields peek = fields;
    if (peek.U32() == kArgumentsNotKept) {
      fields = peek;
      entry.argumentsKept = false;
    } else {
      // Each argument takes at least its 4-byte length.
      journal.arguments.resize(fields.Count(4));
      for (std::string& argument : journal.arguments) argument = fields.String();
    }
    // Each folder takes at least device, inode and count (8 each) and a 4-byte path length: 28.
    journal.folders.resize(fields.Count(28));
    for (JournalFolder& folder : journal.folders) {
      folder.identity.device = fields.U64();
      folder.identity.inode = fields.U64();
      folder.renameCount = fields.U64();
      folder.path = fields.String();
    }
    entry.planBytes = fields.U64();
    entry.sealCrc = fields.U32();
    entry.file.device = fields.U64();
    entry.file.inode = fields.U64();
    entry.file.size = fields.U64();
    entry.file.changed = static_cast<std::int64_t>(fields.U64());
    // Stops at the first damaged entry instead of filling the rest with zeros.
    if (fields.Bad()) return std::nullopt;
  }
  // Trailing bytes mean the count and the content disagree, so the whole index is refused.
  if (fields.Bad() || !fields.AtEnd()) return std::nullopt;
  return entries;
}

// Any failure here (no file, another owner, a failed stat, too large, a short read, bad bytes)
// gives nullopt, which callers treat as no index.
std::optional<std::vector<IndexEntry>> ReadIndex(const StateDirectory& state) {
  if (!state.Exists()) return std::nullopt;
  const PosixCalls& calls = state.Calls();
  std::optional<JournalError> foreign;
  const int fd = OpenOwnFile(state, std::string(kIndexName), foreign);
  if (fd < 0) return std::nullopt;
  struct stat status {};
  std::string bytes;
  // The size is taken once; a file that shrinks while being read ends short and is refused.
  bool whole = calls.fstat(fd, &status) == 0 && static_cast<std::uint64_t>(status.st_size) <= kLargestIndex;
  if (whole) {
    bytes.resize(static_cast<std::size_t>(status.st_size));
    std::size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t read = ReadPastInterrupts(calls, fd, bytes.data() + got, bytes.size() - got);
      // An error or end of file stops the loop, and the size check below then refuses the partial
      // bytes.
      if (read <= 0) break;
      got += static_cast<std::size_t>(read);
    }
    whole = got == bytes.size();
  }
  calls.close(fd);
  if (!whole) return std::nullopt;
  return DecodeIndex(bytes);
}

// Returns nullopt on success and where nothing is to be done; the index is only a cache, so a
// failure costs its update only.
std::optional<JournalError> UpdateIndex(const StateDirectory& state, const std::vector<IndexEntry>& changed,
                                        const std::vector<std::string>& gone) {
  // Nothing to merge, so neither the lock nor the file is touched.
  if (!state.Exists() || (changed.empty() && gone.empty())) return std::nullopt;
  const PosixCalls& calls = state.Calls();
  const int folderFd = state.Descriptor();
  // O_NOFOLLOW refuses a symbolic link in the lock's place; O_CREAT makes the lock file on first
  // use.
  const int lockFd = calls.openat(folderFd, std::string(kIndexLockName).c_str(),
                                  O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (lockFd < 0) return IndexError(state, "cannot open the index's lock '%1': %2", kIndexLockName, errno);
  struct stat lockStatus {};
  // The lock file must be a regular file owned by the effective user; anything else is refused as
  // EPERM.
  if (calls.fstat(lockFd, &lockStatus) != 0 || !S_ISREG(lockStatus.st_mode) || lockStatus.st_uid != calls.geteuid()) {
    calls.close(lockFd);
    return IndexError(state, "cannot use the index's lock '%1': %2", kIndexLockName, EPERM);
  }
  // Writers wait for each other, each for one small write; but never long:
  // a writer stopped with its lock held costs the others their update only.
  int locked = -1;
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    locked = calls.flock(lockFd, LOCK_EX | LOCK_NB);
    // Only a held lock or an interrupted call is retried; any other error ends the loop at once.
    if (locked == 0 || (errno != EWOULDBLOCK && errno != EINTR)) break;
    struct timespec pause {0, 10'000'000};
    ::nanosleep(&pause, nullptr);
  }
  if (locked != 0) {
    const int error = errno;
    calls.close(lockFd);
    return IndexError(state, "cannot lock the index '%1': %2", kIndexLockName, error);
  }
  // Read again under the lock, so entries another writer added since are kept; an unreadable index
  // starts from empty.
  std::vector<IndexEntry> entries = ReadIndex(state).value_or(std::vector<IndexEntry>{});
  std::unordered_map<std::string_view, const IndexEntry*> byId;
  for (const IndexEntry& entry : changed) byId[entry.journal.id] = &entry;
  std::unordered_set<std::string_view> dropped;
  for (const std::string& id : gone) {
    struct stat status {};
    const std::string name = id + std::string(kJournalSuffix);
    // An id in gone is dropped only when its journal is truly absent (ENOENT); a journal that
    // exists again, or cannot be checked, keeps its entry.
    if (calls.fstatat(folderFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) dropped.insert(id);
  }
  // Entries for the ids in changed are removed here and appended again below, so each id appears
  // once, with its new entry.
  std::erase_if(entries, [&](const IndexEntry& entry) {
    return dropped.count(entry.journal.id) != 0 || byId.count(entry.journal.id) != 0;
  });
  for (const IndexEntry& entry : changed) entries.push_back(entry);
  // Sorted by id, so the same set of entries always encodes to the same bytes.
  std::sort(entries.begin(), entries.end(),
            [](const IndexEntry& one, const IndexEntry& other) { return one.journal.id < other.journal.id; });
  const std::string bytes = EncodeIndex(entries);

  std::optional<JournalError> failure;
  const std::string temporary(kIndexTemporaryName);
  // Removes a temporary left by an earlier writer that stopped, so the O_EXCL open below can
  // succeed.
  calls.unlinkat(folderFd, temporary.c_str(), 0);
  const int fd = calls.openat(folderFd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    failure = IndexError(state, "cannot write the index '%1': %2", kIndexTemporaryName, errno);
  } else {
    const int error = WriteAllTo(calls, fd, bytes);
    calls.close(fd);
    // No fsync: an index lost or torn with the power is read as damaged,
    // and made again from the journals.
    if (error != 0) {
      failure = IndexError(state, "cannot write the index '%1': %2", kIndexTemporaryName, error);
    } else if (calls.renameat2(folderFd, temporary.c_str(), folderFd, std::string(kIndexName).c_str(), 0) != 0) {
      failure = IndexError(state, "cannot replace the index '%1': %2", kIndexName, errno);
    }
    // On any failure the temporary is removed and the old index stays as it was.
    if (failure) calls.unlinkat(folderFd, temporary.c_str(), 0);
  }
  // Closing the descriptor releases the flock for the next writer.
  calls.close(lockFd);
  return failure;
}

}  // namespace tesmar::cli
