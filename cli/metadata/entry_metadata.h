// What an entry's file says of itself, for the placeholders of new names:
// when a photo or video was taken, its modification time, audio tags.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tesmar::cli {

// A time as a name shows it: a camera's local time as written, or a UTC
// time already turned into the local time zone (TZ).
struct ClockTime {
  int year = 0;    // e.g. 2024
  int month = 0;   // 1 to 12
  int day = 0;     // 1 to 31
  int hour = 0;    // 0 to 23
  int minute = 0;  // 0 to 59
  int second = 0;  // 0 to 60
  bool operator==(const ClockTime&) const = default;
};

// What a run's placeholders ask for: nothing else is read, and a run that
// asks for nothing opens no entry.
struct MetadataWanted {
  bool taken = false;  // {taken}
  bool mtime = false;  // {mtime}
  bool audio = false;  // {artist} {album} {title} {track} {year} {genre}
  bool Any() const { return taken || mtime || audio; }
};

// Why an entry gave no values at all.
enum class MetadataMiss : std::uint8_t {
  None,            // it was read; each value may still be missing
  SymbolicLink,    // links are not followed
  NotRegularFile,  // a folder, device, FIFO or socket is never opened
  CannotOpen,      // gone, or not readable
  Changed,         // another entry was under the name by the time it was opened
};

struct EntryMetadata {
  MetadataMiss miss = MetadataMiss::None;
  std::optional<ClockTime> taken;
  std::optional<ClockTime> mtime;
  // Audio tags as the file holds them, in UTF-8, not yet made fit for a
  // name; empty or nullopt: missing.
  std::string artist;
  std::string album;
  std::string title;
  std::string genre;
  std::optional<std::uint32_t> track;
  std::optional<std::uint32_t> year;
};

struct LibraryReaders;

// Where the readers that need exiv2 or TagLib are had from, asked only when
// an entry needs one: for audio tags, or for a date taken that our own
// readers of EXIF and of movies find none of.
class LibraryReadersSource {
 public:
  virtual ~LibraryReadersSource() = default;
  // null when they cannot be had: what they would read is then missing.
  virtual const LibraryReaders* Readers() = 0;
};

// Reads what wanted asks for of the entry name in the folder open at
// folderFd: only a regular file, never through a link, with bounded reads.
// Never throws; a file that cannot be parsed has no values.
EntryMetadata ReadEntryMetadata(int folderFd, std::string_view name, const MetadataWanted& wanted,
                                LibraryReadersSource& libraries);
// The same with the readers linked in (tesmar_metadata_linked: the tests
// and the fuzzer).
EntryMetadata ReadEntryMetadata(int folderFd, std::string_view name, const MetadataWanted& wanted);

}  // namespace tesmar::cli
