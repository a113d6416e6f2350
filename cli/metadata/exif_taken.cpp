/*
 * Finds the date taken in the bytes at the start of a JPEG or TIFF without a full decoder.
 * ExifOfJpeg finds the TIFF structure inside the first APP1 Exif segment. TakenInTiff then reads
 * IFD0, follows its Exif IFD pointer and reads that IFD as well. Every read goes through
 * TiffBytes, which checks bounds against the span. Any odd entry anywhere along the way turns the
 * whole answer into nullopt, so the caller falls back to a fuller reader.
 */
#include "exif_taken.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "clock_time.h"

namespace tesmar::cli {
namespace {

constexpr std::uint16_t kExifIfdPointer = 0x8769;
constexpr std::uint16_t kDateTimeOriginal = 0x9003;
constexpr std::uint16_t kDateTimeDigitized = 0x9004;
constexpr std::uint16_t kAsciiType = 2;
constexpr std::uint16_t kLongType = 4;
constexpr std::uint16_t kIfdType = 13;
// A TIFF IFD entry: a 2-byte tag, a 2-byte type, a 4-byte count and 4 bytes that hold either the
// value itself or its offset.
constexpr std::size_t kEntrySize = 12;
// More entries than any camera writes in one IFD.
constexpr std::size_t kMostEntries = 1000;
// More segments than come before the EXIF of any JPEG.
constexpr int kMostSegments = 64;

using Bytes = std::span<const unsigned char>;

// A TIFF structure: its byte order, and every read checked against its size.
class TiffBytes {
 public:
  explicit TiffBytes(Bytes bytes) : bytes_(bytes) {}

  // "II*\0" or "MM\0*"; false for anything else.
  bool ReadHeader(std::uint32_t& firstIfd) {
    if (bytes_.size() < 8) return false;
    if (bytes_[0] == 'I' && bytes_[1] == 'I') {
      bigEndian_ = false;
    } else if (bytes_[0] == 'M' && bytes_[1] == 'M') {
      bigEndian_ = true;
    } else {
      return false;
    }
    std::uint16_t magic = 0;
    return Read16(2, magic) && magic == 42 && Read32(4, firstIfd);
  }

  bool Holds(std::uint64_t offset, std::uint64_t count) const {
    // Written as a subtraction so that offset + count cannot overflow: when offset is within the
    // span, the remainder is compared with count.
    return offset <= bytes_.size() && count <= bytes_.size() - offset;
  }
  bool Read16(std::uint64_t offset, std::uint16_t& into) const {
    if (!Holds(offset, 2)) return false;
    const auto* at = bytes_.data() + offset;
    into = static_cast<std::uint16_t>(bigEndian_ ? (at[0] << 8) | at[1] : (at[1] << 8) | at[0]);
    return true;
  }
  bool Read32(std::uint64_t offset, std::uint32_t& into) const {
    std::uint16_t first = 0;
    std::uint16_t second = 0;
    if (!Read16(offset, first) || !Read16(offset + 2, second)) return false;
    // Composes the value from two 16-bit reads that are already in the file's byte order; the
    // halves are swapped for little-endian files.
    into = bigEndian_ ? (std::uint32_t{first} << 16) | second : (std::uint32_t{second} << 16) | first;
    return true;
  }
  // Precondition: Holds(offset, count), which is unchecked here; TextOfEntry checks it before
  // calling.
  std::string_view Text(std::uint64_t offset, std::uint64_t count) const {
    return {reinterpret_cast<const char*>(bytes_.data() + offset), static_cast<std::size_t>(count)};
  }

 private:
  Bytes bytes_;
  bool bigEndian_ = false;
};

// An ASCII entry's text up to its NUL; a wrong type, a text past the end
// or bytes after the NUL are odd.
struct TagText {
  bool found = false;
  bool odd = false;
  std::string_view text;
};

TagText TextOfEntry(const TiffBytes& tiff, std::uint64_t entry) {
  constexpr TagText kOdd{.found = true, .odd = true, .text = {}};
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  // An ASCII count includes the terminating NUL, so a count of 0 cannot be a proper text.
  if (!tiff.Read16(entry + 2, type) || !tiff.Read32(entry + 4, count) || type != kAsciiType || count == 0) {
    return kOdd;
  }
  std::uint64_t at = entry + 8;
  // A text of up to 4 bytes sits in the entry itself at entry + 8; a longer one lies at an offset
  // from the start of the TIFF structure.
  if (count > 4) {
    std::uint32_t offset = 0;
    if (!tiff.Read32(entry + 8, offset)) return kOdd;
    at = offset;
  }
  if (!tiff.Holds(at, count)) return kOdd;
  std::string_view text = tiff.Text(at, count);
  const std::size_t nul = text.find('\0');
  if (nul != std::string_view::npos) {
    // Trailing NUL padding is accepted, but any other byte after the first NUL marks the entry as
    // odd.
    if (text.find_first_not_of('\0', nul) != std::string_view::npos) return kOdd;
    text = text.substr(0, nul);
  }
  return {.found = true, .odd = false, .text = text};
}

// What one IFD says of the tags wanted here.
struct IfdDates {
  bool odd = false;
  TagText original;
  TagText digitized;
  std::uint32_t exifIfd = 0;
};

IfdDates ReadIfd(const TiffBytes& tiff, std::uint32_t offset) {
  IfdDates dates;
  std::uint16_t count = 0;
  const std::uint64_t entries = std::uint64_t{offset} + 2;
  // A count above kMostEntries is refused, which also keeps count * 12 far from overflowing; Holds
  // then covers every entry read in the loop.
  if (!tiff.Read16(offset, count) || count > kMostEntries || !tiff.Holds(entries, count * kEntrySize)) {
    dates.odd = true;
    return dates;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t entry = entries + i * kEntrySize;
    std::uint16_t tag = 0;
    // The return value is ignored because the Holds check above already covers all of the entries.
    tiff.Read16(entry, tag);
    // Only the first entry with each tag is used; later duplicates are skipped.
    if (tag == kDateTimeOriginal && !dates.original.found) dates.original = TextOfEntry(tiff, entry);
    if (tag == kDateTimeDigitized && !dates.digitized.found) dates.digitized = TextOfEntry(tiff, entry);
    if (tag == kExifIfdPointer && dates.exifIfd == 0) {
      std::uint16_t type = 0;
      std::uint32_t values = 0;
      tiff.Read16(entry + 2, type);
      tiff.Read32(entry + 4, values);
      if ((type != kLongType && type != kIfdType) || values != 1 || !tiff.Read32(entry + 8, dates.exifIfd) ||
          dates.exifIfd == 0) {
        dates.odd = true;
      }
    }
    // Any odd entry makes the whole IFD odd, and TakenInTiff then gives up.
    dates.odd = dates.odd || dates.original.odd || dates.digitized.odd;
  }
  return dates;
}

std::optional<ClockTime> TakenInTiff(Bytes bytes) {
  TiffBytes tiff(bytes);
  std::uint32_t first = 0;
  if (!tiff.ReadHeader(first)) return std::nullopt;
  const IfdDates image = ReadIfd(tiff, first);
  // An IFD0 without an Exif pointer gives nullopt, even when IFD0 holds a DateTimeOriginal. A
  // pointer back to IFD0 is refused.
  if (image.odd || image.exifIfd == 0 || image.exifIfd == first) return std::nullopt;
  const IfdDates exif = ReadIfd(tiff, image.exifIfd);
  if (exif.odd) return std::nullopt;
  // A tag that is found but does not parse falls through to the next one in this order.
  for (const TagText* tag : {&exif.original, &image.original, &exif.digitized}) {
    if (!tag->found) continue;
    if (std::optional<ClockTime> time = ParseWrittenTime(tag->text)) return time;
  }
  return std::nullopt;
}

// The TIFF structure of a JPEG's first APP1 "Exif" segment, as far as the
// bytes go; empty when the segments before it are not as they should be.
Bytes ExifOfJpeg(Bytes bytes) {
  constexpr std::string_view kExifId("Exif\0\0", 6);
  // Skips the FFD8 start-of-image marker.
  std::size_t at = 2;
  for (int segment = 0; segment < kMostSegments && at + 4 <= bytes.size(); ++segment) {
    const unsigned char marker = bytes[at + 1];
    // Refuses anything that is not a marker with a length field: non-markers, SOI, EOI, start of
    // scan, the RST markers and fill bytes.
    if (bytes[at] != 0xFF || marker < 0xC0 || marker == 0xD8 || marker == 0xD9 || marker == 0xDA ||
        (marker >= 0xD0 && marker <= 0xD7) || marker == 0xFF) {
      return {};
    }
    // The big-endian length counts its own two bytes. For example, FF E1 00 10 gives a length of
    // 16, 14 bytes of content, and the next marker at at + 18.
    const std::size_t length = (std::size_t{bytes[at + 2]} << 8) | bytes[at + 3];
    if (length < 2) return {};
    const Bytes content = bytes.subspan(at + 4, std::min(length - 2, bytes.size() - (at + 4)));
    if (marker == 0xE1 && content.size() >= kExifId.size() &&
        std::string_view(reinterpret_cast<const char*>(content.data()), kExifId.size()) == kExifId) {
      // TIFF offsets are counted from right after the six-byte "Exif\0\0" identifier.
      return content.subspan(kExifId.size());
    }
    at += 2 + length;
  }
  return {};
}

}  // namespace

std::optional<ClockTime> ExifTakenInHead(Bytes head) {
  // Any head that does not start with FFD8 is tried as a bare TIFF; other formats fail in
  // ReadHeader.
  if (head.size() >= 4 && head[0] == 0xFF && head[1] == 0xD8) return TakenInTiff(ExifOfJpeg(head));
  return TakenInTiff(head);
}

}  // namespace tesmar::cli
