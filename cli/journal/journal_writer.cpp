/*
 * Writes one run's journal as a file under a partial name, created exclusively and held with an
 * exclusive flock for the writer's life. Records go through a fixed 64 KiB buffer. `crc_` covers
 * every byte already written to the file, so the seal CRC can be taken over the whole plan. Errors
 * are sticky in `error_`: later additions are ignored and Seal reports the error and removes the
 * file. Seal adds the rename count and the CRC, makes the file durable, renames it to the journal
 * name and indexes it. End then appends one fixed-size end record and indexes the run again.
 */
#include "journal_writer.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "journal_index.h"
#include "language.h"
#include "run_id.h"
#include "tesmar/name_encoding.h"
#include "tesmar/posix_io.h"

namespace tesmar::cli {
namespace {

// Large enough that a plan of thousands of entries takes a few writes.
constexpr std::size_t kFlushBytes = 1u << 16;

}  // namespace

JournalWriter::JournalWriter(const PosixCalls& calls) : calls_(calls) {}

JournalWriter::~JournalWriter() {
  // A journal never sealed stands for a run that renamed nothing.
  if (fd_ >= 0 && !sealed_) calls_.unlinkat(folderFd_, (id_ + std::string(kPartialSuffix)).c_str(), 0);
  CloseFiles();
}

void JournalWriter::CloseFiles() {
  if (fd_ >= 0) calls_.close(fd_);
  fd_ = -1;
}

std::string JournalWriter::Path() const {
  const std::string name = id_ + std::string(sealed_ ? kJournalSuffix : kPartialSuffix);
  return state_ != nullptr ? state_->PathOf(name) : name;
}

void JournalWriter::Fail(std::string_view sentence, int error) {
  // Only the first error is kept. Buffered bytes are dropped, because the journal will be
  // abandoned at Seal.
  if (!error_) error_ = ErrorOf(sentence, Path(), error);
  used_ = 0;
}

std::optional<JournalError> JournalWriter::Begin(const StateDirectory& state, const RunStart& start) {
  if (!state.Exists()) return ErrorOf("cannot open the journal folder '%1': %2", state.Path(), ENOENT);
  state_ = &state;
  folderFd_ = state.Descriptor();
  const std::int64_t time = start.time != 0 ? start.time : NowNanoseconds();
  std::random_device device;
  // O_EXCL makes an existing name fail with EEXIST, which tries a new random id, up to 8 times.
  // Any other error stops at once.
  for (int attempt = 0; attempt < 8 && fd_ < 0; ++attempt) {
    id_ = MakeId(time, static_cast<std::uint32_t>(device()));
    fd_ = calls_.openat(folderFd_, (id_ + std::string(kPartialSuffix)).c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | kStateFileFlags, 0600);
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0) {
    const int error = errno;
    const std::string path = Path();
    CloseFiles();
    return ErrorOf("cannot create the journal '%1': %2", path, error);
  }
  // Non-blocking: the lock is held as long as fd_ stays open, and readers take a held lock to mean
  // a live run.
  if (calls_.flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    JournalError failure = ErrorOf("cannot lock the journal '%1': %2", Path(), error);
    // A file that could not be locked is removed, so no unlocked partial file is left.
    calls_.unlinkat(folderFd_, (id_ + std::string(kPartialSuffix)).c_str(), 0);
    CloseFiles();
    return failure;
  }
  summary_ = Journal{};
  summary_.id = id_;
  summary_.time = time;
  summary_.reverses = start.reverses;
  summary_.arguments = start.arguments;
  buffer_ = std::make_unique<char[]>(kFlushBytes);
  record_.clear();
  AppendHeader(record_);
  AppendRunRecord(record_, id_, time, start.reverses);
  Put(record_);
  for (const std::string& argument : start.arguments) {
    record_.clear();
    AppendArgumentRecord(record_, argument);
    Put(record_);
  }
  return std::nullopt;
}

void JournalWriter::Put(std::string_view bytes) {
  if (error_) return;
  if (used_ + bytes.size() > kFlushBytes) Flush();
  if (error_) return;
  if (bytes.size() > kFlushBytes) {
    // Larger than the whole buffer: straight to the file.
    crc_ = Crc32(crc_, bytes.data(), bytes.size());
    if (auto error = WriteAll(bytes.data(), bytes.size())) error_ = std::move(error);
    return;
  }
  std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
  used_ += bytes.size();
}

void JournalWriter::AddFolder(std::string_view shownPath, FolderIdentity identity) {
  if (error_ || fd_ < 0) return;
  record_.clear();
  AppendFolderRecord(record_, shownPath, identity);
  Put(record_);
  summary_.folders.push_back(JournalFolder{std::string(shownPath), identity, 0, {}});
}

void JournalWriter::AddRename(std::string_view oldName, std::string_view newName, std::uint64_t inode) {
  if (error_ || fd_ < 0) return;
  ++renames_;
  // A rename added before any folder counts toward the seal but toward no folder.
  if (!summary_.folders.empty()) ++summary_.folders.back().renameCount;
  const std::size_t size = RenameRecordBytes(oldName, newName);
  // A rename that fits is encoded straight into the buffer. Otherwise Put flushes first, or writes
  // it directly when it exceeds the whole buffer.
  if (used_ + size <= kFlushBytes) {
    EncodeRenameRecord(buffer_.get() + used_, oldName, newName, inode);
    used_ += size;
    return;
  }
  record_.clear();
  AppendRenameRecord(record_, oldName, newName, inode);
  Put(record_);
}

void JournalWriter::AddRename(const Name& oldName, const Name& newName, std::uint64_t inode) {
  if (error_) return;
  const std::optional<std::string_view> oldBytes = NameBytes(oldName, oldBytes_);
  const std::optional<std::string_view> newBytes = NameBytes(newName, newBytes_);
  if (!oldBytes || !newBytes) {
    // The error only shows at Seal, which then removes the file.
    Fail("a name of the plan has no bytes to be written into the journal '%1': %2", EILSEQ);
    return;
  }
  AddRename(*oldBytes, *newBytes, inode);
}

std::optional<JournalError> JournalWriter::WriteAll(const char* bytes, std::size_t size) {
  if (const int error = WriteAllTo(calls_, fd_, std::string_view(bytes, size))) {
    return ErrorOf("cannot write the journal '%1': %2", Path(), error);
  }
  return std::nullopt;
}

void JournalWriter::Flush() {
  if (error_ || used_ == 0) return;
  // The CRC is advanced even when the write fails; the sticky error makes that harmless.
  crc_ = Crc32(crc_, buffer_.get(), used_);
  if (auto error = WriteAll(buffer_.get(), used_)) error_ = std::move(error);
  used_ = 0;
}

std::optional<JournalError> JournalWriter::Seal() {
  if (fd_ < 0) {
    return JournalError{Translated("the journal was not begun"), 0, false};
  }
  const std::string partial = id_ + std::string(kPartialSuffix);
  const std::string final = id_ + std::string(kJournalSuffix);
  // Whatever stops the seal leaves no journal behind: the run renames
  // nothing then.
  const auto abandon = [&](const std::string& name) {
    calls_.unlinkat(folderFd_, name.c_str(), 0);
    CloseFiles();
  };
  // Nothing to record: the file is removed and success is returned, but Sealed() stays false.
  if (!error_ && renames_ == 0) {
    abandon(partial);
    return std::nullopt;
  }
  if (!error_) {
    record_.clear();
    AppendSealStart(record_, renames_);
    Put(record_);
    // The seal CRC covers every byte before it: the flushed bytes in crc_ plus those still
    // buffered. Put above may have flushed, so both parts are needed.
    sealCrc_ = Crc32(crc_, buffer_.get(), used_);
    record_.clear();
    AppendU32(record_, sealCrc_);
    Put(record_);
    Flush();
    struct stat status {};
    // The size after the seal CRC is where the end record starts; the scan reads the end at this
    // offset.
    if (!error_ && calls_.fstat(fd_, &status) == 0) planBytes_ = static_cast<std::uint64_t>(status.st_size);
  }
  // The data is made durable before the rename, so a journal name never points at bytes that a
  // crash could lose.
  if (!error_ && calls_.fsync(fd_) != 0) error_ = ErrorOf("cannot make the journal durable '%1': %2", Path(), errno);
  if (error_) {
    abandon(partial);
    return error_;
  }
  // Where the flag is refused, the id is new, and the name is looked at
  // all the same.
  bool flagRefused = false;
  if (const int renameError = RenameNoReplace(calls_, folderFd_, partial.c_str(), final.c_str(),
                                              WithoutNoReplace{.lookFirst = true}, flagRefused)) {
    JournalError error = ErrorOf("cannot name the journal '%1': %2", state_->PathOf(final), renameError);
    abandon(partial);
    return error;
  }
  // Without a durable folder, the new name could be lost after the renames start, so the journal
  // is removed and the run must not proceed.
  if (calls_.fsync(folderFd_) != 0) {
    JournalError error = ErrorOf("cannot make the journal folder durable '%1': %2", state_->Path(), errno);
    abandon(final);
    return error;
  }
  sealed_ = true;
  Index();
  return std::nullopt;
}

void JournalWriter::Index() {
  struct stat status {};
  // The index is a cache, so a failed fstat only skips it.
  if (calls_.fstat(fd_, &status) != 0) return;
  IndexEntry entry;
  entry.journal = summary_;
  entry.planBytes = planBytes_;
  entry.sealCrc = sealCrc_;
  entry.file = JournalFileOf(status);
  UpdateIndex(*state_, {entry}, {});
}

std::optional<JournalError> JournalWriter::End(const RunEnd& end) {
  // One end record: a second would make the first unreadable.
  if (!sealed_ || fd_ < 0 || ended_) return std::nullopt;
  // Set before the write, so a failed write is not tried again, which could leave two records.
  ended_ = true;
  // The record carries sealCrc_, against which the scan's ParseEndRecord checks it.
  const std::array<char, kEndRecordBytes> record = EndRecord(end, sealCrc_);
  if (auto error = WriteAll(record.data(), record.size())) return error;
  if (calls_.fsync(fd_) != 0) return ErrorOf("cannot make the end of the journal durable '%1': %2", Path(), errno);
  // The end changed the file's size, so the old entry would no longer match the file. Indexing
  // again lets the next scan read only the end.
  Index();
  return std::nullopt;
}

}  // namespace tesmar::cli
