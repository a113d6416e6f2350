// What an entry's file says of itself: each source of the date taken and
// their order, the time zone of a movie header, the modification time,
// audio tags of each container, and files that are hostile, links, FIFOs.
// The media are made here by Debian's tools; a missing tool fails the test.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "bounded_file.h"
#include "entry_metadata.h"
#include "process.h"
#include "temp_directory.h"

namespace tesmar::cli {

// gtest uses this overload when a ClockTime appears in a failure message, printing it as
// 'YYYY-MM-DD hh:mm:ss'. It sits outside the anonymous namespace below.
void PrintTo(const ClockTime& time, std::ostream* out) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", time.year, time.month, time.day, time.hour,
                time.minute, time.second);
  *out << text;
}

namespace {

namespace fs = std::filesystem;
using testing::TempDirectory;

using Command = std::vector<std::string>;

// Searches each ':'-separated PATH folder in order, or /usr/bin:/bin when PATH is unset, and
// returns the first candidate this process may execute. An empty result means the tool is nowhere,
// and Make turns that into a failure naming it.
std::string ToolPath(const std::string& tool) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const fs::path candidate = fs::path(folder) / tool;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return {};
}

// Runs each command in folder; the first word is the tool.
void Make(const fs::path& folder, const std::vector<Command>& commands) {
  // The ASSERTs here leave only this helper, not the test, so callers wrap Make in
  // ASSERT_NO_FATAL_FAILURE to stop. Commands run in order, so a later one such as Tags can edit
  // the file an earlier one made.
  for (const Command& command : commands) {
    const std::string tool = ToolPath(command.front());
    ASSERT_FALSE(tool.empty()) << "the test media are made with " << command.front()
                               << ", which is missing: tools/install-deps.sh installs it";
    // The tool's full path replaces the first word, the remaining words become its arguments, and
    // folder is where it runs. Bare names like a.jpg therefore land in the test's folder.
    const testing::ProcessResult result =
        testing::RunProcess(tool, Command(command.begin() + 1, command.end()), folder.string());
    ASSERT_EQ(result.exitStatus, 0) << command.front() << " failed: " << result.err;
  }
}

Command TinyJpeg(const std::string& name) { return {"convert", "-size", "8x8", "xc:red", name}; }

// exiftool runs quietly and rewrites the file in place without a backup copy, and -m lets minor
// errors pass. Each assignment is a '-Group:Tag=value' argument, placed before the file name.
Command Tags(const std::string& name, std::vector<std::string> assignments) {
  Command command{"exiftool", "-q", "-overwrite_original", "-m"};
  command.insert(command.end(), assignments.begin(), assignments.end());
  command.push_back(name);
  return command;
}

Command TinyMovie(const std::string& name, std::vector<std::string> options) {
  // Makes a 0.1-second, 16x16 red video with ffmpeg's lavfi generator. Options go after the input
  // and before the output name, where ffmpeg treats them as output options.
  Command command{"ffmpeg", "-y", "-loglevel", "error", "-f", "lavfi", "-i", "color=red:s=16x16:d=0.1"};
  command.insert(command.end(), options.begin(), options.end());
  command.push_back(name);
  return command;
}

Command TinySound(const std::string& name, std::vector<std::string> options) {
  // Makes a 0.1-second silent mono sound at 8000 Hz. The container follows the output name's
  // extension unless the options say otherwise.
  Command command{"ffmpeg", "-y", "-loglevel", "error", "-f", "lavfi", "-i", "anullsrc=r=8000:cl=mono", "-t", "0.1"};
  command.insert(command.end(), options.begin(), options.end());
  command.push_back(name);
  return command;
}

EntryMetadata Read(const fs::path& folder, const std::string& name, MetadataWanted wanted) {
  // ReadEntryMetadata takes a directory descriptor and a name inside it, so the folder is opened
  // as a directory first and closed once the result is in hand.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  EntryMetadata metadata = ReadEntryMetadata(fd, name, wanted);
  ::close(fd);
  return metadata;
}

// Fields left out of these designated initializers keep their defaults. So kTaken asks for the
// date taken alone, and MetadataWanted{} asks for nothing.
constexpr MetadataWanted kTaken{.taken = true};
constexpr MetadataWanted kAudio{.audio = true};
constexpr MetadataWanted kEverything{.taken = true, .mtime = true, .audio = true};

// TZ for the life of the guard.
class TimeZone {
 public:
  // Saves any TZ already set, installs the new one and calls tzset so local-time conversions see
  // it at once. POSIX TZ offsets are positive westward: JST-9 is nine hours east of UTC and EST5
  // is five hours west.
  explicit TimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  // Restores the earlier TZ, or removes it when there was none, and calls tzset again so later
  // tests get the process's own zone back.
  ~TimeZone() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  // Empty when TZ was unset, which is not the same as TZ set to an empty string.
  std::optional<std::string> old_;
};

// Writes the most significant byte first, as MP4 box fields are stored; 1000 becomes 00 00 03 E8.
std::string BigEndian32(std::uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
          static_cast<char>(value)};
}

std::string BoxOf(const std::string& type, const std::string& content) {
  // The 32-bit size counts the 8-byte header of size and four-character type, so an empty 'free'
  // box is 8 bytes.
  return BigEndian32(static_cast<std::uint32_t>(8 + content.size())) + type + content;
}

// A movie header with the given version and creation time (seconds since
// 1904), and the rest of its fields zero.
std::string MovieHeader(int version, std::uint64_t created) {
  // The version byte is followed by three zero flag bytes. Version 1 stores 64-bit creation and
  // modification times and duration. Any other version, 7 included, takes the 32-bit layout, with
  // 1000 after the times as the timescale. The 80 zero bytes fill the fixed fields after the
  // duration, so a version 0 header is 8 + 100 = 108 bytes and a version 1 header is 120.
  std::string content(1, static_cast<char>(version));
  content += std::string(3, '\0');
  if (version == 1) {
    content += BigEndian32(static_cast<std::uint32_t>(created >> 32)) + BigEndian32(static_cast<std::uint32_t>(created));
    content += std::string(8, '\0') + BigEndian32(1000) + std::string(8, '\0');
  } else {
    content += BigEndian32(static_cast<std::uint32_t>(created)) + std::string(4, '\0') + BigEndian32(1000) +
               std::string(4, '\0');
  }
  return BoxOf("mvhd", content + std::string(80, '\0'));
}

// An ftyp box with major brand isom, minor version 512 and three compatible brands, 28 bytes in
// all, so the bytes after it are taken as MP4.
const std::string kFileType = BoxOf("ftyp", "isom" + BigEndian32(512) + "isomiso2mp41");
// 2024-03-01 08:00:00 UTC, in seconds since 1904.
constexpr std::uint64_t kMarch2024Since1904 = 1709280000 + 2082844800ULL;

// Writes prefix, then extends the file by gap zero bytes with resize_file, which need not allocate
// disk space. It then reopens in append mode so tail lands right after the gap.
void WriteSparseThen(const fs::path& path, std::uint64_t gap, const std::string& prefix, const std::string& tail) {
  {
    std::ofstream file(path, std::ios::binary);
    file << prefix;
  }
  fs::resize_file(path, prefix.size() + gap);
  std::ofstream file(path, std::ios::binary | std::ios::app);
  file << tail;
}

// The same seed gives the same bytes on every run, so a failing case can be reproduced; each case
// passes its own seed.
std::string Noise(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

// An ID3v1 tag: the last 128 bytes of an MP3.
std::string Id3v1(const std::string& title, const std::string& artist, const std::string& album,
                  const std::string& year, int track, int genre) {
  // Cuts each field to its width or pads it with NUL bytes. The 28-byte comment, a zero byte and
  // then the track byte form the ID3v1.1 layout that holds a track number, for 3 + 30 + 30 + 30 +
  // 4 + 28 + 1 + 1 + 1 = 128 bytes.
  auto field = [](const std::string& text, std::size_t width) {
    std::string padded = text.substr(0, width);
    padded.resize(width, '\0');
    return padded;
  };
  return "TAG" + field(title, 30) + field(artist, 30) + field(album, 30) + field(year, 4) + field("", 28) +
         std::string(1, '\0') + std::string(1, static_cast<char>(track)) + std::string(1, static_cast<char>(genre));
}

// Each case of a table is named by its `what`.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& param) {
  // gtest appends this to the test name, so every what must be made only of letters, digits and
  // underscores, and be unique in its table.
  return param.param.what;
}

// --- The date taken ----------------------------------------------------------

struct TakenCase {
  // name is the file made, and its extension picks the format. tags are written onto it in one
  // exiftool call. expected stays empty when no source holds a valid date.
  const char* what;
  const char* name;
  std::vector<std::string> tags;  // exiftool assignments
  std::optional<ClockTime> expected;
};

// Prints only the case's name, so gtest's dump of the parameter in failure messages stays short.
void PrintTo(const TakenCase& c, std::ostream* out) { *out << c.what; }

class PhotoTakenTest : public ::testing::TestWithParam<TakenCase> {};

TEST_P(PhotoTakenTest, TakesTheFirstSourceThatHoldsAPossibleDate) {
  const TakenCase& c = GetParam();
  TempDirectory folder;
  // convert chooses the image format from c.name's extension. exiftool runs only when there is at
  // least one assignment to give it.
  std::vector<Command> commands{{"convert", "-size", "8x8", "xc:red", c.name}};
  if (!c.tags.empty()) commands.push_back(Tags(c.name, c.tags));
  ASSERT_NO_FATAL_FAILURE(Make(folder.path(), commands));
  // Photos' times are written as local clock times: the zone changes nothing.
  const TimeZone zone("JST-9");
  const EntryMetadata metadata = Read(folder.path(), c.name, kTaken);
  // None means the file was opened and looked at, even when no date was found in it.
  EXPECT_EQ(metadata.miss, MetadataMiss::None);
  EXPECT_EQ(metadata.taken, c.expected);
}

// Each source gets a distinct date in a different year, so the value returned tells which source
// won.
const ClockTime kOriginal{2024, 3, 1, 8, 0, 0};
const ClockTime kDigitized{2023, 4, 2, 9, 10, 11};
const ClockTime kXmpOriginal{2022, 5, 3, 10, 20, 21};
const ClockTime kXmpCreate{2021, 6, 4, 11, 30, 31};
const ClockTime kPhotoshop{2020, 7, 5, 12, 40, 41};

// Every assignment is group-qualified, so the tag lands in exactly the EXIF or XMP block named.
const std::string kOriginalTag = "-ExifIFD:DateTimeOriginal=2024:03:01 08:00:00";
const std::string kDigitizedTag = "-ExifIFD:CreateDate=2023:04:02 09:10:11";
const std::string kXmpOriginalTag = "-XMP-exif:DateTimeOriginal=2022:05:03 10:20:21";
const std::string kXmpCreateTag = "-XMP-xmp:CreateDate=2021:06:04 11:30:31";
const std::string kPhotoshopTag = "-XMP-photoshop:DateCreated=2020:07:05 12:40:41";

// The preference cases drop the previous winner one at a time, so together they check each step of
// the order: EXIF original, EXIF digitized, XMP original, XMP create date, Photoshop.
// ImpossibleOriginal (30 February) has no later source, so it gives nothing. ImpossibleHour
// (24:00) falls through to the XMP create date.
INSTANTIATE_TEST_SUITE_P(
    Sources, PhotoTakenTest,
    ::testing::Values(
        TakenCase{"ExifOriginal", "a.jpg", {kOriginalTag}, kOriginal},
        TakenCase{"ExifDigitized", "a.jpg", {kDigitizedTag}, kDigitized},
        TakenCase{"XmpExifOriginal", "a.jpg", {kXmpOriginalTag}, kXmpOriginal},
        TakenCase{"XmpCreateDate", "a.jpg", {kXmpCreateTag}, kXmpCreate},
        TakenCase{"PhotoshopDateCreated", "a.jpg", {kPhotoshopTag}, kPhotoshop},
        TakenCase{"None", "a.jpg", {}, std::nullopt},
        // The order of preference, each source over all those after it.
        TakenCase{"OriginalFirst", "a.jpg",
                  {kPhotoshopTag, kXmpCreateTag, kXmpOriginalTag, kDigitizedTag, kOriginalTag}, kOriginal},
        TakenCase{"DigitizedBeforeXmp", "a.jpg", {kPhotoshopTag, kXmpCreateTag, kXmpOriginalTag, kDigitizedTag},
                  kDigitized},
        TakenCase{"XmpOriginalBeforeCreateDate", "a.jpg", {kPhotoshopTag, kXmpCreateTag, kXmpOriginalTag},
                  kXmpOriginal},
        TakenCase{"CreateDateBeforePhotoshop", "a.jpg", {kPhotoshopTag, kXmpCreateTag}, kXmpCreate},
        // Zero, blank and impossible dates are missing: the next source counts.
        TakenCase{"ZeroOriginal", "a.jpg", {"-ExifIFD:DateTimeOriginal=0000:00:00 00:00:00", kDigitizedTag},
                  kDigitized},
        TakenCase{"BlankOriginal", "a.jpg", {"-ExifIFD:DateTimeOriginal=    :  :     :  :  ", kDigitizedTag},
                  kDigitized},
        TakenCase{"ImpossibleOriginal", "a.jpg", {"-ExifIFD:DateTimeOriginal=2023:02:30 10:00:00"}, std::nullopt},
        TakenCase{"ImpossibleHour", "a.jpg", {"-ExifIFD:DateTimeOriginal=2023:02:03 24:00:00", kXmpCreateTag},
                  kXmpCreate},
        // An offset in XMP leaves the clock time as written.
        TakenCase{"XmpWithOffset", "a.jpg", {"-XMP-exif:DateTimeOriginal=2022:05:03 10:20:21+05:00"}, kXmpOriginal},
        TakenCase{"XmpWithFraction", "a.jpg", {"-XMP-xmp:CreateDate=2021:06:04 11:30:31.250-03:00"}, kXmpCreate},
        // The other formats exiv2 reads.
        TakenCase{"Png", "a.png", {kOriginalTag}, kOriginal},
        TakenCase{"PngXmp", "a.png", {kXmpCreateTag}, kXmpCreate},
        TakenCase{"Tiff", "a.tif", {kOriginalTag}, kOriginal},
        TakenCase{"WebP", "a.webp", {kOriginalTag}, kOriginal}),
    CaseName<TakenCase>);

// The EXIF of a JPEG or TIFF is read before exiv2 is asked: each byte
// order, segments before the EXIF, and dates that send the reading on.
struct MadeCase {
  // Like TakenCase, but it holds the full command list, so a case can choose the byte order, strip
  // JFIF or add a comment before tagging.
  const char* what;
  const char* name;
  std::vector<Command> commands;
  std::optional<ClockTime> expected;
};

void PrintTo(const MadeCase& c, std::ostream* out) { *out << c.what; }

class ExifFirstTest : public ::testing::TestWithParam<MadeCase> {};

TEST_P(ExifFirstTest, TakesTheExifDateOfEachLayout) {
  const MadeCase& c = GetParam();
  TempDirectory folder;
  ASSERT_NO_FATAL_FAILURE(Make(folder.path(), c.commands));
  const EntryMetadata metadata = Read(folder.path(), c.name, kTaken);
  EXPECT_EQ(metadata.miss, MetadataMiss::None);
  EXPECT_EQ(metadata.taken, c.expected);
}

// tiff:endian sets the byte order convert writes: lsb gives a little-endian 'II' file and msb a
// big-endian 'MM' one.
Command TinyTiff(const std::string& name, const std::string& endian) {
  return {"convert", "-define", "tiff:endian=" + endian, "-size", "8x8", "xc:red", name};
}

const std::string kZeroOriginalTag = "-ExifIFD:DateTimeOriginal=0000:00:00 00:00:00";

// JpegExifFirst removes the JFIF segment, so the EXIF follows the start of image directly. The
// long-comment case puts a 40000-byte comment segment first. The last two cases carry zero dates
// or month 13, which must send reading on to the XMP or Photoshop date.
INSTANTIATE_TEST_SUITE_P(
    Layouts, ExifFirstTest,
    ::testing::Values(
        MadeCase{"TiffLittleEndian", "a.tif", {TinyTiff("a.tif", "lsb"), Tags("a.tif", {kOriginalTag})}, kOriginal},
        MadeCase{"TiffBigEndian", "a.tif", {TinyTiff("a.tif", "msb"), Tags("a.tif", {kOriginalTag})}, kOriginal},
        MadeCase{"TiffBigEndianDigitized", "a.tif", {TinyTiff("a.tif", "msb"), Tags("a.tif", {kDigitizedTag})},
                 kDigitized},
        MadeCase{"TiffZeroOriginalThenXmp", "a.tif",
                 {TinyTiff("a.tif", "lsb"), Tags("a.tif", {kZeroOriginalTag, kXmpCreateTag})}, kXmpCreate},
        MadeCase{"JpegBigEndian", "a.jpg", {TinyJpeg("a.jpg"), Tags("a.jpg", {kOriginalTag})}, kOriginal},
        MadeCase{"JpegLittleEndian", "a.jpg",
                 {TinyJpeg("a.jpg"), Tags("a.jpg", {"-ExifByteOrder=Little-endian", kOriginalTag})}, kOriginal},
        MadeCase{"JpegExifFirst", "a.jpg", {TinyJpeg("a.jpg"), Tags("a.jpg", {kOriginalTag, "-JFIF:all="})},
                 kOriginal},
        MadeCase{"JpegCommentBeforeExif", "a.jpg",
                 {{"convert", "-size", "8x8", "xc:red", "-comment", "a comment", "a.jpg"},
                  Tags("a.jpg", {kOriginalTag})},
                 kOriginal},
        // Past the first bytes looked at: the rest of the head is read.
        MadeCase{"JpegLongCommentBeforeExif", "a.jpg",
                 {{"convert", "-size", "8x8", "xc:red", "-comment", std::string(40000, 'c'), "a.jpg"},
                  Tags("a.jpg", {kOriginalTag})},
                 kOriginal},
        MadeCase{"JpegZeroOriginalAndDigitizedThenXmp", "a.jpg",
                 {TinyJpeg("a.jpg"),
                  Tags("a.jpg", {kZeroOriginalTag, "-ExifIFD:CreateDate=0000:00:00 00:00:00", kXmpOriginalTag})},
                 kXmpOriginal},
        MadeCase{"JpegImpossibleDigitizedThenXmp", "a.jpg",
                 {TinyJpeg("a.jpg"), Tags("a.jpg", {"-ExifIFD:CreateDate=2023:13:01 00:00:00", kPhotoshopTag})},
                 kPhotoshop}),
    CaseName<MadeCase>);

// Hand-made EXIF, as a TIFF or in a JPEG's APP1 segment.
std::string Little16(std::uint16_t value) { return {static_cast<char>(value), static_cast<char>(value >> 8)}; }
// Least significant byte first, matching the 'II' header every hand-made TIFF here uses.
std::string Little32(std::uint32_t value) {
  return Little16(static_cast<std::uint16_t>(value)) + Little16(static_cast<std::uint16_t>(value >> 16));
}

// A 12-byte IFD entry: tag, type, count, then the value or its offset from the start of the TIFF
// header.
std::string IfdEntry(std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
  return Little16(tag) + Little16(type) + Little32(count) + Little32(value);
}

// An IFD is a 2-byte entry count, 12 bytes per entry and a 4-byte next-IFD offset, so one entry
// makes 18 bytes and none makes 6.
std::string Ifd(const std::vector<std::string>& entries, std::uint32_t next = 0) {
  std::string ifd = Little16(static_cast<std::uint16_t>(entries.size()));
  for (const std::string& entry : entries) ifd += entry;
  return ifd + Little32(next);
}

// 'II', the little-endian magic 42, and IFD0's offset 8, which is right after this 8-byte header.
const std::string kLittleHeader = std::string("II*\0", 4) + Little32(8);
// The date in EXIF's 'YYYY:MM:DD hh:mm:ss' form plus its NUL, 20 bytes in all: the count the ASCII
// entries claim.
const std::string kDateText = std::string("2024:03:01 08:00:00\0", 20);

// IFD0 at 8 with a pointer to the Exif IFD right after it, holding
// DateTimeOriginal; its text follows.
std::string TiffWithOriginal(std::uint16_t exifPointerType = 4, std::uint32_t ifd0Next = 0) {
  // IFD0 at 8 takes 18 bytes, so the Exif IFD starts at 26. Its 18 bytes put the text at 44, and
  // the whole TIFF is 64 bytes.
  const std::uint32_t exif = 8 + 18;
  const std::uint32_t text = exif + 18;
  return kLittleHeader + Ifd({IfdEntry(0x8769, exifPointerType, 1, exif)}, ifd0Next) +
         Ifd({IfdEntry(0x9003, 2, 20, text)}) + kDateText;
}

// A JPEG segment length counts its own two bytes but not the marker, so a 64-byte TIFF gives 6 +
// 64 + 2 = 72. The result is only SOI, APP1 and EOI, with no image data.
std::string JpegAround(const std::string& tiff) {
  const std::string content = std::string("Exif\0\0", 6) + tiff;
  const auto length = static_cast<std::uint16_t>(content.size() + 2);
  return std::string("\xFF\xD8\xFF\xE1", 4) + static_cast<char>(length >> 8) + static_cast<char>(length) + content +
         std::string("\xFF\xD9", 2);
}

struct BytesCase {
  const char* what;
  const char* name;
  std::string bytes;
  std::optional<ClockTime> expected;
};

void PrintTo(const BytesCase& c, std::ostream* out) { *out << c.what; }

class ExifBytesTest : public ::testing::TestWithParam<BytesCase> {};

// kEverything runs the modification-time and audio paths over the same bytes as well. Every case
// must still report miss None, however broken the content.
TEST_P(ExifBytesTest, ReadsTheIfdsAsTheyStandAndStopsAtLies) {
  const BytesCase& c = GetParam();
  TempDirectory folder;
  folder.WriteFile(c.name, c.bytes);
  const EntryMetadata metadata = Read(folder.path(), c.name, kEverything);
  EXPECT_EQ(metadata.miss, MetadataMiss::None);
  EXPECT_EQ(metadata.taken, c.expected);
}

// Type 13 is an IFD-typed pointer, accepted like a LONG. NextIfdIsItself points IFD0's next offset
// back at 8. Both cut JPEGs keep 4 + 2 + 6 + 64 = 76 bytes, ending at the TIFF's last byte. In
// OriginalInIfd0, IFD0 has two entries and takes 30 bytes, so the empty Exif IFD is at 38 and the
// text at 44. ExifIfdOf65535Entries claims 786420 bytes of entries but holds 1200.
// SegmentLengthZero gives a length smaller than the length field itself, placed before a valid
// EXIF segment, and no date is expected.
INSTANTIATE_TEST_SUITE_P(
    Hostile, ExifBytesTest,
    ::testing::Values(
        BytesCase{"Tiff", "a.tif", TiffWithOriginal(), kOriginal},
        BytesCase{"ExifPointerOfTypeIfd", "a.tif", TiffWithOriginal(13), kOriginal},
        BytesCase{"NextIfdIsItself", "a.tif", TiffWithOriginal(4, 8), kOriginal},
        BytesCase{"Jpeg", "a.jpg", JpegAround(TiffWithOriginal()), kOriginal},
        // A photo cut short after its EXIF still has its date.
        BytesCase{"JpegCutShortAfterItsExif", "a.jpg", JpegAround(TiffWithOriginal()).substr(0, 4 + 2 + 6 + 64),
                  kOriginal},
        BytesCase{"JpegWithNoMarkerAfterItsExif", "a.jpg",
                  JpegAround(TiffWithOriginal()).substr(0, 4 + 2 + 6 + 64) + "not a marker", kOriginal},
        BytesCase{"OriginalInIfd0", "a.tif",
                  kLittleHeader + Ifd({IfdEntry(0x9003, 2, 20, 8 + 30 + 6), IfdEntry(0x8769, 4, 1, 8 + 30)}) +
                      Ifd({}) + kDateText,
                  kOriginal},
        BytesCase{"ExifPointerPastTheEnd", "a.tif", kLittleHeader + Ifd({IfdEntry(0x8769, 4, 1, 0xFFFFFFF0)}),
                  std::nullopt},
        // A loop of IFDs ends; the date in IFD0 still stands.
        BytesCase{"ExifPointerToIfd0", "a.tif",
                  kLittleHeader + Ifd({IfdEntry(0x8769, 4, 1, 8), IfdEntry(0x9003, 2, 20, 8 + 30)}) + kDateText,
                  kOriginal},
        BytesCase{"Ifd0PastTheEnd", "a.tif", std::string("II*\0", 4) + Little32(0xFFFFFFFE), std::nullopt},
        BytesCase{"EntriesPastTheEnd", "a.tif", kLittleHeader + Little16(65535) + IfdEntry(0x8769, 4, 1, 8),
                  std::nullopt},
        BytesCase{"ExifIfdOf65535Entries", "a.tif",
                  kLittleHeader + Ifd({IfdEntry(0x8769, 4, 1, 8 + 18)}) + Little16(65535) +
                      IfdEntry(0x9003, 2, 20, 0) + std::string(12 * 100, '\0'),
                  std::nullopt},
        BytesCase{"TextPastTheEnd", "a.tif",
                  kLittleHeader + Ifd({IfdEntry(0x8769, 4, 1, 8 + 18)}) + Ifd({IfdEntry(0x9003, 2, 20, 0xFFFFFFF0)}),
                  std::nullopt},
        BytesCase{"TextCountPastTheEnd", "a.tif",
                  kLittleHeader + Ifd({IfdEntry(0x8769, 4, 1, 8 + 18)}) + Ifd({IfdEntry(0x9003, 2, 0xFFFFFFFF, 44)}) +
                      kDateText,
                  std::nullopt},
        BytesCase{"SegmentLengthPastTheEnd", "a.jpg", std::string("\xFF\xD8\xFF\xE0\xFF\xFF", 6), std::nullopt},
        BytesCase{"SegmentLengthZero", "a.jpg",
                  std::string("\xFF\xD8\xFF\xE0\x00\x00", 6) + JpegAround(TiffWithOriginal()).substr(2), std::nullopt}),
    CaseName<BytesCase>);

// With no extension left, the JPEG must be recognized by its content.
TEST(MetadataFile, AJpegWhoseNameSaysNothingStillHasItsDate) {
  TempDirectory folder;
  ASSERT_NO_FATAL_FAILURE(Make(folder.path(), {TinyJpeg("a.jpg"), Tags("a.jpg", {kOriginalTag})}));
  fs::rename(folder.path() / "a.jpg", folder.path() / "photo");
  EXPECT_EQ(Read(folder.path(), "photo", kTaken).taken, kOriginal);
}

// --- Movies ------------------------------------------------------------------

struct MovieCase {
  const char* what;
  const char* name;
  std::vector<std::string> options;  // ffmpeg's
  const char* zone;
  std::optional<ClockTime> expected;
};

void PrintTo(const MovieCase& c, std::ostream* out) { *out << c.what; }

class MovieTakenTest : public ::testing::TestWithParam<MovieCase> {};

TEST_P(MovieTakenTest, TakesTheCreationDateItemElseTheMovieHeaderInTheLocalZone) {
  const MovieCase& c = GetParam();
  TempDirectory folder;
  ASSERT_NO_FATAL_FAILURE(Make(folder.path(), {TinyMovie(c.name, c.options)}));
  // TZ is set only after the movie is made, so it affects the reading alone.
  const TimeZone zone(c.zone);
  EXPECT_EQ(Read(folder.path(), c.name, kTaken).taken, c.expected);
}

// Names the same instant as kOriginal, so under UTC0 the expected value is kOriginal itself.
const std::string kCreatedUtc = "creation_time=2024-03-01T08:00:00Z";
// use_metadata_tags lets ffmpeg write the com.apple key as an MP4 metadata item. creation_time is
// set as well, so these cases show that the item wins over the movie header.
const std::vector<std::string> kAppleDate{"-movflags", "use_metadata_tags", "-metadata",
                                          "com.apple.quicktime.creationdate=2023-05-06T07:08:09+0200",
                                          "-metadata", kCreatedUtc};

// 08:00 UTC is 17:00 at JST-9 and 03:00 at EST5. 02:00 UTC on 1 March is 21:00 on 29 February at
// EST5, since 2024 is a leap year. +faststart moves the movie box ahead of the media data. The
// Apple item's +0200 is ignored in favour of its written 07:08:09 under both JST-9 and EST5.
INSTANTIATE_TEST_SUITE_P(
    Sources, MovieTakenTest,
    ::testing::Values(
        // ffmpeg writes the movie box after the media data, as cameras do.
        MovieCase{"Mp4HeaderInUtc", "a.mp4", {"-metadata", kCreatedUtc}, "UTC0", kOriginal},
        MovieCase{"Mp4HeaderEast", "a.mp4", {"-metadata", kCreatedUtc}, "JST-9", ClockTime{2024, 3, 1, 17, 0, 0}},
        MovieCase{"Mp4HeaderWest", "a.mp4", {"-metadata", kCreatedUtc}, "EST5", ClockTime{2024, 3, 1, 3, 0, 0}},
        MovieCase{"Mp4HeaderWestTheDayBefore", "a.mp4", {"-metadata", "creation_time=2024-03-01T02:00:00Z"}, "EST5",
                  ClockTime{2024, 2, 29, 21, 0, 0}},
        MovieCase{"Mp4MovieBoxFirst", "a.mp4", {"-movflags", "+faststart", "-metadata", kCreatedUtc}, "JST-9",
                  ClockTime{2024, 3, 1, 17, 0, 0}},
        MovieCase{"MovHeader", "a.mov", {"-metadata", kCreatedUtc}, "UTC0", kOriginal},
        MovieCase{"Mp4NoCreationTime", "a.mp4", {}, "UTC0", std::nullopt},
        // The item carries its own offset: its clock time as written, whatever TZ.
        MovieCase{"MovAppleDate", "a.mov", kAppleDate, "JST-9", ClockTime{2023, 5, 6, 7, 8, 9}},
        MovieCase{"Mp4AppleDate", "a.mp4", kAppleDate, "EST5", ClockTime{2023, 5, 6, 7, 8, 9}}),
    CaseName<MovieCase>);

// Raw MP4 bytes, written as they stand; expected is in UTC because the test reads under UTC0.
struct BoxesCase {
  const char* what;
  std::string bytes;
  std::optional<ClockTime> expected;  // in UTC
};

void PrintTo(const BoxesCase& c, std::ostream* out) { *out << c.what; }

class MovieBoxesTest : public ::testing::TestWithParam<BoxesCase> {};

TEST_P(MovieBoxesTest, ReadsTheBoxesAsTheyStandAndStopsAtLies) {
  const BoxesCase& c = GetParam();
  TempDirectory folder;
  folder.WriteFile("a.mp4", c.bytes);
  const TimeZone zone("UTC0");
  const EntryMetadata metadata = Read(folder.path(), "a.mp4", kEverything);
  EXPECT_EQ(metadata.miss, MetadataMiss::None);
  EXPECT_EQ(metadata.taken, c.expected);
}

// A size field of 1 means a 64-bit size follows the type, giving a 16-byte header. The size is
// written exactly as given, so a case can make it lie.
std::string LargeSizeBox(const std::string& type, std::uint64_t size, const std::string& content) {
  return BigEndian32(1) + type + BigEndian32(static_cast<std::uint32_t>(size >> 32)) +
         BigEndian32(static_cast<std::uint32_t>(size)) + content;
}

// Each empty 'free' box is 8 bytes, so 100000 of them put 800000 bytes of boxes ahead of whatever
// follows.
std::string ManyFreeBoxes(int count) {
  std::string boxes;
  for (int i = 0; i < count; ++i) boxes += BoxOf("free", "");
  return boxes;
}

// LargeSizeMoov declares 16 plus the header's length, its exact size. The two huge sizes run past
// their parent box and must be cut to it. MovieHeaderCutShort keeps 14 bytes: the 8-byte header,
// version and flags, and two bytes of the creation time. SizeSmallerThanItsHeader claims 4 bytes,
// fewer than its own 8-byte header. KeysThatLie claims 0xFFFFFFFF keys, the first of 0xFFFFFF00
// bytes, yet the header date must still be taken.
INSTANTIATE_TEST_SUITE_P(
    Hostile, MovieBoxesTest,
    ::testing::Values(
        BoxesCase{"Version0", kFileType + BoxOf("moov", MovieHeader(0, kMarch2024Since1904)), kOriginal},
        BoxesCase{"Version1", kFileType + BoxOf("moov", MovieHeader(1, kMarch2024Since1904)), kOriginal},
        BoxesCase{"Version1PastYear9999", kFileType + BoxOf("moov", MovieHeader(1, ~std::uint64_t{0})), std::nullopt},
        BoxesCase{"UnknownVersion", kFileType + BoxOf("moov", MovieHeader(7, kMarch2024Since1904)), std::nullopt},
        BoxesCase{"LargeSizeMoov", kFileType + LargeSizeBox("moov", 16 + MovieHeader(0, 0).size(), MovieHeader(0, kMarch2024Since1904)),
                  kOriginal},
        // A size past the end of its parent is cut to it.
        BoxesCase{"HugeMovieHeaderSize",
                  kFileType + BoxOf("moov", BigEndian32(0xFFFFFFF0) + MovieHeader(0, kMarch2024Since1904).substr(4)),
                  kOriginal},
        BoxesCase{"HugeLargeSizeMovieHeader",
                  kFileType + BoxOf("moov", LargeSizeBox("mvhd", ~std::uint64_t{0}, MovieHeader(0, kMarch2024Since1904).substr(8))),
                  kOriginal},
        BoxesCase{"MovieHeaderCutShort", kFileType + BoxOf("moov", MovieHeader(0, kMarch2024Since1904).substr(0, 14)),
                  std::nullopt},
        BoxesCase{"SizeSmallerThanItsHeader", kFileType + BigEndian32(4) + "moov" + MovieHeader(0, kMarch2024Since1904),
                  std::nullopt},
        BoxesCase{"LargeSizeZero", kFileType + LargeSizeBox("free", 0, "") + BoxOf("moov", MovieHeader(0, 1)),
                  std::nullopt},
        // A size of 0 runs to the end: nothing after it is a box of its level.
        BoxesCase{"SizeZeroFirst", kFileType + BigEndian32(0) + "free" + BoxOf("moov", MovieHeader(0, 1)),
                  std::nullopt},
        BoxesCase{"EveryBoxEmpty", kFileType + ManyFreeBoxes(100000) + BoxOf("moov", MovieHeader(0, kMarch2024Since1904)),
                  std::nullopt},
        BoxesCase{"MoovWithNoHeader", kFileType + BoxOf("moov", BoxOf("trak", "")), std::nullopt},
        BoxesCase{"KeysThatLie",
                  kFileType + BoxOf("moov", BoxOf("meta", BoxOf("hdlr", std::string(25, '\0')) +
                                                              BoxOf("keys", std::string(4, '\0') + BigEndian32(0xFFFFFFFF) +
                                                                                BigEndian32(0xFFFFFF00) + "mdta") +
                                                              BoxOf("ilst", "")) +
                                                MovieHeader(0, kMarch2024Since1904)),
                  kOriginal}),
    CaseName<BoxesCase>);

TEST(MetadataFile, SeeksPastMediaDataToAMovieBoxFarFromTheStart) {
  TempDirectory folder;
  // A media data box with size field 1 and a 64-bit size of 64 MiB, which counts its own 16-byte
  // header.
  const std::string mediaData = BigEndian32(1) + "mdat" + BigEndian32(0) + BigEndian32(64u << 20);
  const fs::path path = folder.path() / "a.mp4";
  // The gap is 64 MiB less the 16 header bytes, so the media data box ends exactly where the movie
  // box begins, 28 bytes plus 64 MiB into the file. The gap is sparse, so the large file is cheap
  // to make.
  WriteSparseThen(path, (64u << 20) - 16, kFileType + mediaData, BoxOf("moov", MovieHeader(0, kMarch2024Since1904)));
  const TimeZone zone("UTC0");
  EXPECT_EQ(Read(folder.path(), "a.mp4", kTaken).taken, kOriginal);
}

// --- The modification time -----------------------------------------------------

TEST(MetadataFile, ModificationTimeIsInTheLocalZone) {
  TempDirectory folder;
  folder.WriteFile("a.txt", "x");
  // UTIME_OMIT leaves the access time as it is; only the modification time is set.
  const timespec times[2] = {{0, UTIME_OMIT}, {1709280000, 0}};  // 2024-03-01 08:00:00 UTC
  ASSERT_EQ(::utimensat(AT_FDCWD, (folder.path() / "a.txt").c_str(), times, 0), 0);
  // A request for the modification time alone and a request for everything must give the same
  // local clock time.
  for (const MetadataWanted& wanted : {MetadataWanted{.mtime = true}, kEverything}) {
    {
      // This guard ends before the EST5 one starts, so TZ is restored between them; 08:00 UTC
      // shows as 17:00 here and 03:00 under EST5.
      const TimeZone zone("JST-9");
      EXPECT_EQ(Read(folder.path(), "a.txt", wanted).mtime, (ClockTime{2024, 3, 1, 17, 0, 0}));
    }
    const TimeZone zone("EST5");
    EXPECT_EQ(Read(folder.path(), "a.txt", wanted).mtime, (ClockTime{2024, 3, 1, 3, 0, 0}));
  }
  // Asking only for the date taken leaves the modification time unset.
  EXPECT_FALSE(Read(folder.path(), "a.txt", kTaken).mtime);
}

// --- Audio tags ----------------------------------------------------------------

struct AudioCase {
  const char* what;
  const char* name;
  std::vector<std::string> options;  // ffmpeg's
};

void PrintTo(const AudioCase& c, std::ostream* out) { *out << c.what; }

class AudioTagsTest : public ::testing::TestWithParam<AudioCase> {};

TEST_P(AudioTagsTest, ReadsEachTagOfTheContainer) {
  const AudioCase& c = GetParam();
  TempDirectory folder;
  std::vector<std::string> options = c.options;
  // Non-ASCII letters and '&' check that text comes back as the same UTF-8. The '/' in the title
  // must survive, since names are made fit only later.
  for (const char* tag : {"artist=Dvořák & Ünïcode 张", "album=The Album", "title=A/B Title", "track=7", "date=2021",
                          "genre=Jazz"}) {
    options.insert(options.end(), {"-metadata", tag});
  }
  ASSERT_NO_FATAL_FAILURE(Make(folder.path(), {TinySound(c.name, options)}));
  const EntryMetadata metadata = Read(folder.path(), c.name, kAudio);
  EXPECT_EQ(metadata.artist, "Dvořák & Ünïcode 张");
  EXPECT_EQ(metadata.album, "The Album");
  EXPECT_EQ(metadata.title, "A/B Title");  // as the file holds it: names are made fit later
  EXPECT_EQ(metadata.genre, "Jazz");
  EXPECT_EQ(metadata.track, 7u);
  EXPECT_EQ(metadata.year, 2021u);
  EXPECT_FALSE(metadata.taken);
}

// The plain mp3 case keeps ffmpeg's default ID3v2 version, and the second forces version 3. Each
// other container stores the same six tags in its own way.
INSTANTIATE_TEST_SUITE_P(Containers, AudioTagsTest,
                         ::testing::Values(AudioCase{"Id3v2", "a.mp3", {}},
                                           AudioCase{"Id3v23", "a.mp3", {"-id3v2_version", "3"}},
                                           AudioCase{"Flac", "a.flac", {}},
                                           AudioCase{"OggVorbis", "a.ogg", {"-c:a", "libvorbis"}},
                                           AudioCase{"OggOpus", "a.opus", {}},
                                           AudioCase{"Mp4", "a.m4a", {}}),
                         CaseName<AudioCase>);

// Reads every byte of the file in binary mode, with no newline translation.
std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(MetadataFile, FindsAnId3v1TagAtTheEndOfALargeFile) {
  TempDirectory folder;
  // MPEG frames from the start, as in any MP3, then a long gap, then the tag.
  ASSERT_NO_FATAL_FAILURE(Make(folder.path(), {TinySound("plain.mp3", {"-id3v2_version", "0"})}));
  // The ID3v2 version is set to 0, so no ID3v2 tag is written and these frames carry no tags.
  const std::string frames = ReadWhole(folder.path() / "plain.mp3");
  // The file is the frames, then 64 MiB of sparse zeros, then the 128-byte tag as its last bytes,
  // so the tag can only be found by looking at the end. Genre index 8 is expected to read back as
  // Jazz.
  WriteSparseThen(folder.path() / "a.mp3", 64u << 20, frames, Id3v1("Title", "Artist", "Album", "1999", 3, 8));
  const EntryMetadata metadata = Read(folder.path(), "a.mp3", kAudio);
  EXPECT_EQ(metadata.artist, "Artist");
  EXPECT_EQ(metadata.album, "Album");
  EXPECT_EQ(metadata.title, "Title");
  EXPECT_EQ(metadata.genre, "Jazz");
  EXPECT_EQ(metadata.track, 3u);
  EXPECT_EQ(metadata.year, 1999u);
}

TEST(MetadataFile, AFileWithoutTagsHasNone) {
  TempDirectory folder;
  // An untagged sound and a JPEG, which has no audio tags at all. Neither counts as a miss, and
  // every text field comes back empty.
  ASSERT_NO_FATAL_FAILURE(Make(folder.path(), {TinySound("a.mp3", {}), TinyJpeg("a.jpg")}));
  for (const char* name : {"a.mp3", "a.jpg"}) {
    const EntryMetadata metadata = Read(folder.path(), name, kAudio);
    EXPECT_EQ(metadata.miss, MetadataMiss::None) << name;
    EXPECT_EQ(metadata.artist, "") << name;
    EXPECT_EQ(metadata.title, "") << name;
    EXPECT_FALSE(metadata.track) << name;
    EXPECT_FALSE(metadata.year) << name;
  }
}

// --- Hostile files, links and FIFOs ----------------------------------------------

struct HostileCase {
  const char* what;
  const char* name;
  std::string bytes;
};

void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.what; }

class HostileFileTest : public ::testing::TestWithParam<HostileCase> {};

// Hostile content still opens as a regular file, so miss stays None and the modification time is
// still given. Only the fields drawn from content stay empty.
TEST_P(HostileFileTest, HasNoValueAndNeverStallsOrCrashes) {
  const HostileCase& c = GetParam();
  TempDirectory folder;
  folder.WriteFile(c.name, c.bytes);
  const EntryMetadata metadata = Read(folder.path(), c.name, kEverything);
  EXPECT_EQ(metadata.miss, MetadataMiss::None);
  EXPECT_FALSE(metadata.taken);
  EXPECT_TRUE(metadata.mtime);
  EXPECT_EQ(metadata.artist + metadata.album + metadata.title + metadata.genre, "");
}

// Writes 'ID3', version 4, revision 0, no flags, then the size as four 7-bit bytes, high bits
// first. 0x0FFFFFFF is the largest 28-bit size, so every size byte is 0x7F, a claim of about 256
// MiB while only 1000 bytes follow.
std::string Id3v2HeaderClaiming(std::uint32_t size) {
  std::string header = "ID3";
  header += {'\x04', '\0', '\0'};
  for (int shift = 21; shift >= 0; shift -= 7) header += static_cast<char>((size >> shift) & 0x7F);
  return header;
}

// 3 << 20 is 3 MiB of noise. Most cases open with a format's leading bytes, so the reader takes
// that format's path before meeting the noise; each case has its own seed.
INSTANTIATE_TEST_SUITE_P(
    Files, HostileFileTest,
    ::testing::Values(HostileCase{"EmptyJpeg", "a.jpg", ""}, HostileCase{"EmptyMp3", "a.mp3", ""},
                      HostileCase{"EmptyMp4", "a.mp4", ""}, HostileCase{"NoiseJpeg", "a.jpg", Noise(3 << 20, 1)},
                      HostileCase{"NoiseMp3", "a.mp3", Noise(3 << 20, 2)},
                      HostileCase{"NoiseMp4", "a.mp4", Noise(3 << 20, 3)},
                      HostileCase{"NoiseNoExtension", "noise", Noise(3 << 20, 4)},
                      HostileCase{"JpegStartThenNoise", "a.jpg", "\xFF\xD8\xFF\xE1" + Noise(3 << 20, 5)},
                      HostileCase{"TiffStartThenNoise", "a.tif", std::string("II*\0", 4) + Noise(3 << 20, 6)},
                      HostileCase{"PngStartThenNoise", "a.png", "\x89PNG\r\n\x1a\n" + Noise(3 << 20, 7)},
                      HostileCase{"FlacStartThenNoise", "a.flac", "fLaC" + Noise(3 << 20, 8)},
                      HostileCase{"OggStartThenNoise", "a.ogg", "OggS" + Noise(3 << 20, 9)},
                      HostileCase{"Id3v2ClaimingItAll", "a.mp3", Id3v2HeaderClaiming(0x0FFFFFFF) + Noise(1000, 10)},
                      HostileCase{"Mp4StartThenNoise", "a.m4a", kFileType + Noise(3 << 20, 11)},
                      HostileCase{"MovieBoxThenNoise", "a.mov", kFileType + BoxOf("moov", Noise(3 << 20, 12))},
                      // A video header whose object claims a gigabyte.
                      HostileCase{"AsfClaimingAGigabyte", "a.wmv",
                                  std::string("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C"
                                              "\x00\x00\x00\x40\x00\x00\x00\x00",
                                              24) +
                                      Noise(1000, 13)}),
    CaseName<HostileCase>);

// Each real file is read at every 7-byte-step prefix, from empty up. Then 200 copies are read,
// each with eight random bytes overwritten; seed 42 makes the damage the same on every run.
TEST(MetadataFile, TruncatedAndGarbledMediaNeverCrash) {
  TempDirectory folder;
  ASSERT_NO_FATAL_FAILURE(Make(folder.path(), {TinyJpeg("a.jpg"), Tags("a.jpg", {kOriginalTag, kXmpCreateTag}),
                                               TinyMovie("a.mp4", {"-movflags", "+faststart", "-metadata", kCreatedUtc}),
                                               TinySound("a.mp3", {"-metadata", "artist=Someone"})}));
  for (const char* name : {"a.jpg", "a.mp4", "a.mp3"}) {
    const std::string whole = ReadWhole(folder.path() / name);
    for (std::size_t cut = 0; cut < whole.size(); cut += 7) {
      folder.WriteFile(std::string("cut_") + name, whole.substr(0, cut));
      EXPECT_EQ(Read(folder.path(), std::string("cut_") + name, kEverything).miss, MetadataMiss::None);
    }
    std::mt19937 random(42);
    for (int round = 0; round < 200; ++round) {
      std::string garbled = whole;
      for (int flip = 0; flip < 8; ++flip) garbled[random() % garbled.size()] = static_cast<char>(random());
      folder.WriteFile(std::string("garbled_") + name, garbled);
      EXPECT_EQ(Read(folder.path(), std::string("garbled_") + name, kEverything).miss, MetadataMiss::None);
    }
  }
}

// A link to /dev/zero would yield endless bytes, and opening a FIFO could block. Links, the FIFO,
// a folder and a missing name must each report their own miss for every kind of request, with no
// date or time. A link to the real a.jpg is refused too.
TEST(MetadataFile, LinksAndWhatIsNotARegularFileAreNeverOpened) {
  TempDirectory folder;
  ASSERT_NO_FATAL_FAILURE(Make(folder.path(), {TinyJpeg("a.jpg"), Tags("a.jpg", {kOriginalTag})}));
  const fs::path& path = folder.path();
  fs::create_symlink("/dev/zero", path / "zero.jpg");
  fs::create_symlink("a.jpg", path / "link.jpg");
  ASSERT_EQ(::mkfifo((path / "fifo.jpg").c_str(), 0600), 0);
  fs::create_directory(path / "folder.jpg");
  struct Expected {
    const char* name;
    MetadataMiss miss;
  };
  for (const Expected& e : {Expected{"zero.jpg", MetadataMiss::SymbolicLink},
                            Expected{"link.jpg", MetadataMiss::SymbolicLink},
                            Expected{"fifo.jpg", MetadataMiss::NotRegularFile},
                            Expected{"folder.jpg", MetadataMiss::NotRegularFile},
                            Expected{"gone.jpg", MetadataMiss::CannotOpen}}) {
    for (const MetadataWanted& wanted : {kTaken, kAudio, MetadataWanted{.mtime = true}, kEverything}) {
      const EntryMetadata metadata = Read(path, e.name, wanted);
      EXPECT_EQ(metadata.miss, e.miss) << e.name;
      EXPECT_FALSE(metadata.taken) << e.name;
      EXPECT_FALSE(metadata.mtime) << e.name;
    }
  }
  // The same a.jpg read directly still gives its date.
  EXPECT_EQ(Read(path, "a.jpg", kTaken).taken, kOriginal);
}

// With nothing wanted, neither the FIFO nor the missing name is looked at, so both report miss
// None.
TEST(MetadataFile, NothingWantedLooksAtNothing) {
  TempDirectory folder;
  ASSERT_EQ(::mkfifo((folder.path() / "fifo").c_str(), 0600), 0);
  for (const char* name : {"fifo", "gone"}) {
    const EntryMetadata metadata = Read(folder.path(), name, MetadataWanted{});
    EXPECT_EQ(metadata.miss, MetadataMiss::None);
    EXPECT_FALSE(metadata.mtime);
  }
}

// --- The read budget -----------------------------------------------------------

TEST(BoundedFile, ReadsNoMoreThanItsBudgetInAllWhereverItSeeks) {
  TempDirectory folder;
  const std::string noise = Noise(1 << 20, 1);
  folder.WriteFile("a", noise);
  const int fd = ::open((folder.path() / "a").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // A window and a half: the first read fills a window, the second what is left.
  constexpr std::size_t kBudget = BoundedFile::kWindow * 3 / 2;
  BoundedFile file(fd, noise.size(), kBudget);
  char byte = 0;
  // The first one-byte read pulls a whole window from offset 0 and charges it all.
  EXPECT_EQ(file.Read(&byte, 1), 1u);
  EXPECT_EQ(byte, noise[0]);
  EXPECT_EQ(file.position(), 1u);
  EXPECT_EQ(file.budgetLeft(), kBudget - BoundedFile::kWindow);
  file.Seek(400000);
  // 400000 lies outside the first window, so this read takes the remaining half window of budget.
  EXPECT_EQ(file.Read(&byte, 1), 1u);
  EXPECT_EQ(byte, noise[400000]);
  EXPECT_EQ(file.budgetLeft(), 0u);
  // Spent: nothing more from the disk, wherever it seeks...
  for (const std::uint64_t offset : {std::uint64_t{800000}, std::uint64_t{BoundedFile::kWindow}, std::uint64_t{0} + 399999}) {
    file.Seek(offset);
    EXPECT_EQ(file.Read(&byte, 1), 0u) << offset;
    EXPECT_EQ(file.position(), offset);
  }
  // ...but what its window holds it still gives, at no cost.
  std::string again(100, '\0');
  // The 100 bytes at 400010 lie inside the window read at 400000.
  EXPECT_EQ(file.ReadAt(400010, again.data(), again.size()), again.size());
  EXPECT_EQ(again, noise.substr(400010, 100));
  // Readable tells how many bytes a read could give right now: none at 500000, and all 1000 at
  // 400000 inside the held window.
  EXPECT_EQ(file.Readable(500000, 1000), 0u);
  EXPECT_EQ(file.Readable(400000, 1000), 1000u);
  ::close(fd);
}

TEST(BoundedFile, LargeReadsGoStraightToTheDiskWithinTheBudget) {
  TempDirectory folder;
  const std::string noise = Noise(1 << 20, 2);
  folder.WriteFile("a", noise);
  const int fd = ::open((folder.path() / "a").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // A 300000-byte budget meets a 500000-byte request from offset 1000. The read gives exactly the
  // 300000 bytes the budget allows and leaves none.
  BoundedFile file(fd, noise.size(), 300000);
  std::string bytes(500000, '\0');
  EXPECT_EQ(file.Readable(1000, bytes.size()), 300000u);
  EXPECT_EQ(file.ReadAt(1000, bytes.data(), bytes.size()), 300000u);
  EXPECT_EQ(bytes.substr(0, 300000), noise.substr(1000, 300000));
  EXPECT_EQ(file.budgetLeft(), 0u);
  ::close(fd);
}

TEST(BoundedFile, TheHeadIsTheFirstWindowReadOnceWhileHeld) {
  TempDirectory folder;
  const std::string noise = Noise(1 << 20, 3);
  folder.WriteFile("a", noise);
  const int fd = ::open((folder.path() / "a").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  BoundedFile file(fd, noise.size(), BoundedFile::kWindow * 3 / 2);
  const auto asText = [](std::span<const unsigned char> bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  };
  // Asking for the head twice reuses the bytes already held, so only one window is charged and
  // half a window remains.
  EXPECT_EQ(asText(file.Head()), noise.substr(0, BoundedFile::kWindow));
  EXPECT_EQ(asText(file.Head()), noise.substr(0, BoundedFile::kWindow));
  EXPECT_EQ(file.budgetLeft(), BoundedFile::kWindow / 2);
  // Another window held and the budget spent: no head.
  char byte = 0;
  // Reading at 500000 spends the rest and replaces the held window, so the head can no longer be
  // served or read again.
  EXPECT_EQ(file.ReadAt(500000, &byte, 1), 1u);
  EXPECT_EQ(file.budgetLeft(), 0u);
  EXPECT_TRUE(file.Head().empty());
  ::close(fd);
}

TEST(BoundedFile, AShortHeadReadsNoMoreAndALongerOneOnlyTheRest) {
  TempDirectory folder;
  const std::string noise = Noise(1 << 20, 4);
  folder.WriteFile("a", noise);
  const int fd = ::open((folder.path() / "a").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  constexpr std::uint64_t kBudget = BoundedFile::kWindow * 3;
  BoundedFile file(fd, noise.size(), kBudget);
  const auto asText = [](std::span<const unsigned char> bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  };
  // A head of 1000 bytes reads and charges just those 1000.
  EXPECT_EQ(asText(file.Head(1000)), noise.substr(0, 1000));
  EXPECT_EQ(file.budgetLeft(), kBudget - 1000);
  // Held: fewer bytes asked for cost nothing, more cost only the rest.
  EXPECT_EQ(asText(file.Head(10)), noise.substr(0, 1000));
  EXPECT_EQ(file.budgetLeft(), kBudget - 1000);
  // Only the kWindow - 1000 bytes not yet held are charged, for one window in all.
  EXPECT_EQ(asText(file.Head()), noise.substr(0, BoundedFile::kWindow));
  EXPECT_EQ(file.budgetLeft(), kBudget - BoundedFile::kWindow);
  // Reads within the head come from it, at no cost.
  std::string bytes(5000, '\0');
  EXPECT_EQ(file.ReadAt(2000, bytes.data(), bytes.size()), bytes.size());
  EXPECT_EQ(bytes, noise.substr(2000, 5000));
  EXPECT_EQ(file.budgetLeft(), kBudget - BoundedFile::kWindow);
  // After another window, the head is read again, as far as asked.
  EXPECT_EQ(file.ReadAt(500000, bytes.data(), 1), 1u);
  EXPECT_EQ(asText(file.Head(300)), noise.substr(0, 300));
  EXPECT_EQ(file.budgetLeft(), kBudget - 2 * BoundedFile::kWindow - 300);
  ::close(fd);
}

TEST(BoundedFile, ReadsPastTheEndGiveNothingAndLeaveTheBudget) {
  TempDirectory folder;
  folder.WriteFile("a", "abcdef");
  const int fd = ::open((folder.path() / "a").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // A six-byte file with a budget of 100.
  BoundedFile file(fd, 6, 100);
  char bytes[8] = {};
  // From offset 4 only 'ef' exists, so 2 of the 8 bytes asked for come back and 2 are charged.
  // ReadAt leaves the position at 0.
  EXPECT_EQ(file.ReadAt(4, bytes, 8), 2u);
  EXPECT_EQ(std::string(bytes, 2), "ef");
  EXPECT_EQ(file.position(), 0u);
  // Seeking to the largest offset and reading there gives nothing and charges nothing, so 100 - 2
  // = 98 remain.
  file.Seek(~std::uint64_t{0});
  EXPECT_EQ(file.Read(bytes, 8), 0u);
  EXPECT_EQ(file.budgetLeft(), 98u);
  ::close(fd);
}

}  // namespace
}  // namespace tesmar::cli
