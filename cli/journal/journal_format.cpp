/*
 * Encodes and decodes a run's journal: the magic and format, one run record, argument records,
 * folder records each followed by their rename records, and a seal holding the rename count and
 * the CRC of every byte before it. An optional 32-byte end record may follow the seal. Encoders
 * append little-endian fields to a string. ParseJournal drives a Reader that pulls pieces through
 * JournalBytes and keeps only unread bytes, folding consumed ones into a running CRC, so the seal
 * is checked without holding the file whole. JournalRenames packs a folder's renames into blocks
 * of name bytes indexed by offset records.
 */
#include "journal_format.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "format.h"
#include "language.h"

namespace tesmar::cli {
namespace {

constexpr char kRunTag = 'R';
constexpr char kArgumentTag = 'A';
constexpr char kFolderTag = 'F';
constexpr char kSealTag = 'S';
// The end record opens with these four bytes; the rest of its 32 bytes follow.
constexpr std::string_view kEndMarker{"END\n", 4};

// Little-endian: the byte at bytes[0] is the lowest.
std::uint32_t Load32(const unsigned char* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// Lowest byte first, so Reader::U64 reads it back as two U32 values, low then high.
void AppendU64(std::string& out, std::uint64_t value) {
  char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  out.append(bytes, 8);
}

// A string is its size as four bytes, then its bytes, with no terminator.
void AppendString(std::string& out, std::string_view text) {
  AppendU32(out, static_cast<std::uint32_t>(text.size()));
  out.append(text);
}

// Reads the fields of a journal in order, from its bytes as they come; any
// read past the end sets truncated and gives zeroes. Only a window of the
// bytes is held: the checksum runs over those already let go.
class Reader {
 public:
  // Only a reference to the source is kept: next must outlive the Reader.
  explicit Reader(const JournalBytes& next) : next_(next) {}

  // The position in the journal.
  std::size_t At() const { return dropped_ + at_; }
  bool Truncated() const { return truncated_; }

  // On truncation this gives '\0'; callers test Truncated rather than the value.
  char Tag() { return Take(1) ? window_[at_ - 1] : '\0'; }
  std::uint32_t U32() {
    if (!Take(4)) return 0;
    return Load32(reinterpret_cast<const unsigned char*>(window_.data() + at_ - 4));
  }
  std::uint64_t U64() {
    // Bytes 01 00 00 00 02 00 00 00 give 0x0000000200000001.
    const std::uint64_t low = U32();
    const std::uint64_t high = U32();
    return low | high << 32;
  }
  // Valid until the next read.
  std::string_view String() {
    const std::uint32_t size = U32();
    // After a truncated size, truncated_ is already set, so Take fails and the string is empty.
    if (!Take(size)) return {};
    return std::string_view(window_).substr(at_ - size, size);
  }
  // The names of a rename record: two strings, both valid until the next read.
  std::pair<std::string_view, std::string_view> TwoStrings() {
    const std::uint32_t oldSize = U32();
    // Both names and the size between them must be held at once before at_ moves. Two String calls
    // could let Have drop the first name's bytes while reading on for the second, leaving its view
    // dangling.
    if (truncated_ || !Have(std::size_t{oldSize} + 4)) return Cut();
    const std::uint32_t newSize =
        Load32(reinterpret_cast<const unsigned char*>(window_.data() + at_ + oldSize));
    if (!Have(std::size_t{oldSize} + 4 + newSize)) return Cut();
    const std::string_view names = std::string_view(window_).substr(at_);
    at_ += std::size_t{oldSize} + 4 + newSize;
    return {names.substr(0, oldSize), names.substr(std::size_t{oldSize} + 4, newSize)};
  }
  // Whether the journal holds nothing at all.
  bool Empty() const { return dropped_ == 0 && window_.empty(); }
  // Whether the journal starts with bytes, without reading them.
  bool StartsWith(std::string_view bytes) {
    // StartsWith does not consume; the parser steps over the magic afterwards with Tag calls.
    return Have(bytes.size()) && std::string_view(window_).substr(at_, bytes.size()) == bytes;
  }
  // The CRC of every byte before the position at (not before what is held).
  std::uint32_t CrcTo(std::size_t at) const { return Crc32(crc_, window_.data(), at - dropped_); }
  // The bytes left, up to most of them and one more; all are read.
  std::string RestUpTo(std::size_t most) {
    // Keeps at most most+1 bytes but drains the source to its end. With most 32 and 40 bytes left,
    // rest holds 33 bytes and ReadEnd rejects it by size.
    std::string rest(std::string_view(window_).substr(at_, most + 1));
    while (!ended_) {
      const std::string_view piece = next_();
      ended_ = piece.empty();
      if (rest.size() <= most) rest.append(piece.substr(0, most + 1 - rest.size()));
    }
    return rest;
  }

 private:
  // Whether size bytes from the position are held, reading on for them.
  bool Have(std::size_t size) {
    // Before a piece is appended, the consumed bytes before at_ are folded into crc_ and erased.
    // The CRC must be taken before the erase, and the window then holds only unread bytes.
    while (window_.size() - at_ < size) {
      // Once the source has given its empty piece it is never called again.
      const std::string_view piece = ended_ ? std::string_view() : next_();
      ended_ = piece.empty();
      if (ended_) return false;
      crc_ = Crc32(crc_, window_.data(), at_);
      dropped_ += at_;
      window_.erase(0, at_);
      at_ = 0;
      window_.append(piece);
    }
    return true;
  }
  std::pair<std::string_view, std::string_view> Cut() {
    truncated_ = true;
    return {};
  }
  bool Take(std::size_t size) {
    // Truncation sticks: after one failed read, every later read fails too.
    if (truncated_ || !Have(size)) {
      truncated_ = true;
      return false;
    }
    at_ += size;
    return true;
  }

  const JournalBytes& next_;
  std::string window_;
  std::size_t at_ = 0;       // in window_
  std::size_t dropped_ = 0;  // bytes before window_
  std::uint32_t crc_ = 0;    // of those
  bool ended_ = false;       // next_ gave its last piece
  bool truncated_ = false;
};

// A name of one entry in its folder: a path, "." or ".." would reach out
// of it, or name the folder itself.
bool IsSingleName(std::string_view name) {
  // Rejects any name that is empty, ".", "..", or holds '/' or NUL.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// The bytes as one piece.
JournalBytes OnePiece(std::string_view bytes) {
  // bytes is captured as a view, so the viewed bytes must outlive the callable. An empty input
  // gives the end marker straight away, which the parser reports as an empty journal.
  return [bytes, given = false]() mutable {
    if (given) return std::string_view();
    given = true;
    return bytes;
  };
}

ParsedJournal Problem(std::string text) { return ParsedJournal{std::nullopt, std::move(text)}; }

// The end record after the plan, or nothing when it is not whole and intact.
std::optional<RunEnd> ReadEnd(std::string_view rest, std::uint32_t sealCrc, std::uint64_t renameCount) {
  // The 32 bytes are the 4-byte marker, 1 outcome byte, 3 zero bytes, a 4-byte signal, 8 bytes
  // made, 8 bytes failedIndex and a 4-byte CRC.
  if (rest.size() != kEndRecordBytes || rest.substr(0, kEndMarker.size()) != kEndMarker) return std::nullopt;
  const JournalBytes record = OnePiece(rest.substr(kEndMarker.size()));
  Reader reader(record);
  const auto outcome = static_cast<unsigned char>(reader.Tag());
  // The && stops reading at the first nonzero padding byte, which leaves the later fields
  // misaligned; padded is then false and the record is rejected anyway.
  const bool padded = reader.Tag() == 0 && reader.Tag() == 0 && reader.Tag() == 0;
  RunEnd end;
  end.signal = reader.U32();
  end.made = reader.U64();
  end.failedIndex = reader.U64();
  const std::uint32_t crc = reader.U32();
  // The CRC runs on from the seal's CRC over the first 28 bytes, marker included, just as
  // EndRecord computes it.
  if (crc != Crc32(sealCrc, rest.data(), kEndRecordBytes - 4) || !padded) return std::nullopt;
  // Outcomes above 2 are no RunOutcome, and a run cannot have made more renames than its plan
  // held.
  if (outcome > 2 || end.made > renameCount) return std::nullopt;
  end.outcome = static_cast<RunOutcome>(outcome);
  if (end.outcome == RunOutcome::Failed && end.failedIndex >= renameCount) return std::nullopt;
  if (end.outcome == RunOutcome::Signalled && end.signal == 0) return std::nullopt;
  return end;
}

}  // namespace

JournalRenames::JournalRenames(std::initializer_list<JournalRename> renames) {
  for (const JournalRename& rename : renames) push_back(rename);
}

std::size_t JournalRenames::BlockOf(std::size_t index) const {
  // Each block holds at most kBlockRenames, so the block of index is at or after index /
  // kBlockRenames and the loop only scans forward. Index 1500 with full blocks gives block 1,
  // whose first is 1024. At least one block must exist.
  std::size_t block = std::min(index / kBlockRenames, blocks_.size() - 1);
  while (block + 1 < blocks_.size() && blocks_[block + 1].first <= index) ++block;
  return block;
}

// No bounds check here; at adds one.
JournalRename JournalRenames::operator[](std::size_t index) const {
  const Block& block = blocks_[BlockOf(index)];
  const std::size_t at = index - block.first;
  const Record& record = block.records[at];
  // A new name runs to the next record's start, or to the end of the names for the block's last
  // record. With names "abcd" then "efg", record 0 (begin 0, oldSize 2) gives "ab" and "cd".
  const std::size_t end = at + 1 < block.records.size() ? block.records[at + 1].begin : block.names.size();
  const std::string_view names(block.names);
  return {names.substr(record.begin, record.oldSize),
          names.substr(record.begin + record.oldSize, end - record.begin - record.oldSize), record.inode};
}

JournalRename JournalRenames::at(std::size_t index) const {
  if (index >= size_) throw std::out_of_range("JournalRenames::at");
  return (*this)[index];
}

void JournalRenames::CloseLastBlock() {
  // Names grow by doubling; a block keeps only what it holds.
  std::string& names = blocks_.back().names;
  // Capacity is trimmed only when the spare room exceeds an eighth of the size: at a size of 800
  // and a capacity of 1024, 224 is more than 100, so it is shrunk.
  if (names.capacity() - names.size() > names.size() / 8) names.shrink_to_fit();
}

void JournalRenames::push_back(const JournalRename& rename) {
  // The old name's size must fit in a Record's oldSize.
  if (rename.oldName.size() > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("name too long");
  // A block is closed at kBlockRenames records, or once its names exceed what a Record's begin can
  // address.
  const bool full = !blocks_.empty() && (blocks_.back().records.size() == kBlockRenames ||
                                         blocks_.back().names.size() > std::numeric_limits<std::uint32_t>::max());
  if (blocks_.empty() || full) {
    std::size_t expected = 0;
    if (!blocks_.empty()) {
      CloseLastBlock();
      // The closed block's name size sets the reserve: 64000 bytes gives 68000.
      expected = blocks_.back().names.size();
    }
    Block& block = blocks_.emplace_back();
    block.first = size_;
    block.records.reserve(kBlockRenames);
    // Names of one folder are much alike in length: the block before tells.
    block.names.reserve(expected + expected / 16);
  }
  Block& block = blocks_.back();
  block.records.push_back({rename.inode, static_cast<std::uint32_t>(block.names.size()),
                           static_cast<std::uint32_t>(rename.oldName.size())});
  block.names.append(rename.oldName);
  block.names.append(rename.newName);
  ++size_;
}

// Reserves only the list of blocks, not the names inside them.
void JournalRenames::reserve(std::size_t count) { blocks_.reserve(count / kBlockRenames + 1); }

void JournalRenames::clear() {
  blocks_.clear();
  size_ = 0;
}

void JournalRenames::Truncate(std::size_t count) {
  if (count >= size_) return;
  while (!blocks_.empty() && blocks_.back().first >= count) blocks_.pop_back();
  if (!blocks_.empty()) {
    Block& last = blocks_.back();
    const std::size_t kept = count - last.first;  // at least one
    if (kept < last.records.size()) {
      // The names are cut where the first dropped record's old name begins.
      last.names.resize(last.records[kept].begin);
      last.records.resize(kept);
    }
  }
  size_ = count;
}

void JournalRenames::Invert() {
  JournalRenames inverted;
  inverted.reserve(size_);
  // Counts down from size_ - 1 to 0; the post-decrement test avoids unsigned wrap-around.
  for (std::size_t k = size_; k-- > 0;) {
    const JournalRename rename = (*this)[k];
    inverted.push_back({rename.newName, rename.oldName, rename.inode});
    // The block just read through is let go of before the next is read.
    if (k == blocks_.back().first) Truncate(k);
  }
  *this = std::move(inverted);
}

// Compares rename by rename, so two equal lists with different block layouts are equal.
bool JournalRenames::operator==(const JournalRenames& other) const {
  if (size_ != other.size_) return false;
  for (std::size_t k = 0; k < size_; ++k) {
    if ((*this)[k] != other[k]) return false;
  }
  return true;
}

std::uint64_t Journal::RenameCount() const {
  std::uint64_t count = 0;
  for (const JournalFolder& folder : folders) count += folder.renameCount;
  return count;
}

std::uint64_t Journal::FirstIndexOf(std::size_t folder) const {
  std::uint64_t first = 0;
  // Folder counts 3 and 5 give 3 for folder 1, and 8 for folder 2 or any later one.
  for (std::size_t i = 0; i < folder && i < folders.size(); ++i) first += folders[i].renameCount;
  return first;
}

std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t size) {
  // libdeflate folds with carry-less multiplication where the processor has
  // it: a fraction of an instruction a byte, where tables take about four.
  return libdeflate_crc32(crc, data, size);
}

// Lowest byte first, matching Load32.
void AppendU32(std::string& out, std::uint32_t value) {
  const char bytes[4] = {static_cast<char>(value), static_cast<char>(value >> 8),
                         static_cast<char>(value >> 16), static_cast<char>(value >> 24)};
  out.append(bytes, 4);
}

void AppendHeader(std::string& out) {
  out.append(kJournalMagic);
  AppendU32(out, kJournalFormat);
}

void AppendRunRecord(std::string& out, std::string_view id, std::int64_t time, std::string_view reverses) {
  out += kRunTag;
  // The signed time is stored as its two's-complement bits.
  AppendU64(out, static_cast<std::uint64_t>(time));
  AppendString(out, id);
  AppendString(out, reverses);
}

void AppendArgumentRecord(std::string& out, std::string_view argument) {
  out += kArgumentTag;
  AppendString(out, argument);
}

void AppendFolderRecord(std::string& out, std::string_view path, FolderIdentity identity) {
  out += kFolderTag;
  AppendU64(out, identity.device);
  AppendU64(out, identity.inode);
  AppendString(out, path);
}

char* EncodeRenameRecord(char* out, std::string_view oldName, std::string_view newName, std::uint64_t inode) {
  // The one record written per entry: stores and two copies, no checks.
  out = EncodeRenameStart(out, inode, static_cast<std::uint32_t>(oldName.size()));
  std::memcpy(out, oldName.data(), oldName.size());
  out = EncodeField(out + oldName.size(), static_cast<std::uint32_t>(newName.size()));
  std::memcpy(out, newName.data(), newName.size());
  return out + newName.size();
}

void AppendRenameRecord(std::string& out, std::string_view oldName, std::string_view newName,
                        std::uint64_t inode) {
  const std::size_t at = out.size();
  // The string is grown once, and the record is then written in place into it.
  out.resize(at + RenameRecordBytes(oldName, newName));
  EncodeRenameRecord(out.data() + at, oldName, newName, inode);
}

// The caller appends the CRC, taken over everything written before it, with AppendU32.
void AppendSealStart(std::string& out, std::uint64_t renameCount) {
  out += kSealTag;
  AppendU64(out, renameCount);
}

std::array<char, kEndRecordBytes> EndRecord(const RunEnd& end, std::uint32_t sealCrc) {
  // The marker plus 28 bytes of fields and CRC make exactly kEndRecordBytes, so the copy below
  // fills the array.
  std::string bytes(kEndMarker);
  bytes += static_cast<char>(end.outcome);
  bytes.append(3, '\0');
  AppendU32(bytes, end.signal);
  AppendU64(bytes, end.made);
  AppendU64(bytes, end.failedIndex);
  // The CRC covers the first 28 bytes and runs on from sealCrc, as ReadEnd checks it.
  AppendU32(bytes, Crc32(sealCrc, bytes.data(), bytes.size()));
  std::array<char, kEndRecordBytes> record{};
  std::memcpy(record.data(), bytes.data(), record.size());
  return record;
}

ParsedJournal ParseJournal(std::string_view bytes, bool keepRenames) {
  return ParseJournal(OnePiece(bytes), keepRenames);
}

ParsedJournal ParseJournal(const JournalBytes& next, bool keepRenames) {
  Reader reader(next);
  // Empty separates a source that gave no bytes at all from one that gave other bytes.
  if (!reader.StartsWith(kJournalMagic)) {
    return Problem(reader.Empty() ? "is empty: it is no tesmar journal" : "is not a tesmar journal");
  }
  // Steps over the magic that StartsWith only looked at.
  for (std::size_t i = 0; i < kJournalMagic.size(); ++i) reader.Tag();
  const std::uint32_t format = reader.U32();
  const std::string truncated = "is truncated or damaged: it ends inside the plan of its run";
  if (reader.Truncated()) return Problem(truncated);
  // A format above kJournalFormat comes from a newer program, and format 0 never exists: for now
  // only format 1 is read.
  if (format > kJournalFormat) {
    return Problem(Format(Translated("was written by a newer tesmar (journal format %1; this one reads format %2)"),
                          {std::to_string(format), std::to_string(kJournalFormat)}));
  }
  if (format == 0) return Problem("is damaged: it names journal format 0");

  Journal journal;
  std::uint64_t renames = 0;
  bool sealed = false;
  std::uint32_t sealCrc = 0;
  std::string expected = "a run record";
  while (!sealed) {
    const std::size_t at = reader.At();
    const char tag = reader.Tag();
    if (reader.Truncated()) return Problem(truncated);
    // The first record starts at byte 12, after the 8 bytes of magic and 4 of format. The run
    // record must come first and appear nowhere else.
    const bool first = at == kJournalMagic.size() + 4;
    if ((tag == kRunTag) != first) {
      return Problem(Format(Translated("is damaged: %1 was expected at byte %2"), {expected, std::to_string(at)}));
    }
    switch (tag) {
      case kRunTag:
        journal.time = static_cast<std::int64_t>(reader.U64());
        // The views are copied into strings before the next read invalidates them.
        journal.id = reader.String();
        journal.reverses = reader.String();
        expected = "an argument, folder or seal record";
        break;
      case kArgumentTag:
        if (!journal.folders.empty()) {
          return Problem(Format(Translated("is damaged: an argument after the folders at byte %1"), {std::to_string(at)}));
        }
        journal.arguments.emplace_back(reader.String());
        break;
      case kFolderTag: {
        JournalFolder& folder = journal.folders.emplace_back();
        folder.identity.device = reader.U64();
        folder.identity.inode = reader.U64();
        folder.path = reader.String();
        expected = "a folder, rename or seal record";
        break;
      }
      case kRenameTag: {
        if (journal.folders.empty()) {
          return Problem(Format(Translated("is damaged: a rename before any folder at byte %1"), {std::to_string(at)}));
        }
        const std::uint64_t inode = reader.U64();
        // Both views are valid only until the next read, so push_back below copies them at once.
        const auto [oldName, newName] = reader.TwoStrings();
        if (reader.Truncated()) return Problem(truncated);
        if (!IsSingleName(oldName) || !IsSingleName(newName)) {
          return Problem(
              Format(Translated("is damaged: a recorded name is not the name of one entry at byte %1"), {std::to_string(at)}));
        }
        JournalFolder& folder = journal.folders.back();
        ++folder.renameCount;
        ++renames;
        // The count is kept even without keepRenames, so the seal check and listing still work.
        if (keepRenames) folder.renames.push_back({oldName, newName, inode});
        break;
      }
      case kSealTag: {
        const std::uint64_t count = reader.U64();
        // checked is where the CRC field starts: the CRC covers every byte before it, the seal's
        // tag and count included.
        const std::size_t checked = reader.At();
        const std::uint32_t crc = reader.U32();
        if (reader.Truncated()) return Problem(truncated);
        if (crc != reader.CrcTo(checked)) return Problem("is damaged: its checksum does not match");
        if (count != renames) return Problem("is damaged: its seal counts another number of renames");
        sealed = true;
        // The seal's CRC is kept to check the end record, which is chained to it.
        sealCrc = crc;
        break;
      }
      default:
        return Problem(Format(Translated("is damaged: an unknown record at byte %1"), {std::to_string(at)}));
    }
    // Catches truncation during the reads of the run, argument and folder records, which do not
    // check it themselves.
    if (reader.Truncated()) return Problem(truncated);
  }
  // The plan's size runs through the seal's CRC field.
  const std::uint64_t planBytes = reader.At();
  // With no bytes after the seal, end stays empty and endDamaged false: the run was interrupted or
  // is still running.
  const std::string rest = reader.RestUpTo(kEndRecordBytes);
  if (!rest.empty()) {
    journal.end = ReadEnd(rest, sealCrc, renames);
    journal.endDamaged = !journal.end.has_value();
  }
  return ParsedJournal{std::move(journal), {}, planBytes, sealCrc};
}

std::optional<RunEnd> ParseEndRecord(std::string_view rest, std::uint32_t sealCrc, std::uint64_t renameCount) {
  return ReadEnd(rest, sealCrc, renameCount);
}

}  // namespace tesmar::cli
