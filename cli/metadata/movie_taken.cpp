// The boxes are walked level by level with fixed depth: no recursion, a
// bounded number of boxes per level, and every step moves forward, so
// neither box loops nor sizes that lie can stall the walk.
#include "movie_taken.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "clock_time.h"

namespace tesmar::cli {
namespace {

constexpr int kMostBoxesPerLevel = 4096;
constexpr std::uint32_t kMostKeys = 1024;
// Seconds from 1904-01-01 (the movie header's epoch) to 1970-01-01.
constexpr std::int64_t kSecondsFrom1904To1970 = 2082844800;
constexpr std::string_view kCreationDateKey = "com.apple.quicktime.creationdate";

struct Box {
  std::array<char, 4> type{};
  std::uint64_t contentStart = 0;
  std::uint64_t end = 0;
  bool Is(std::string_view name) const { return std::string_view(type.data(), 4) == name; }
};

std::uint32_t BigEndian32(const unsigned char* bytes) {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
         bytes[3];
}

std::uint64_t BigEndian64(const unsigned char* bytes) {
  return (std::uint64_t{BigEndian32(bytes)} << 32) | BigEndian32(bytes + 4);
}

bool ReadExactly(BoundedFile& file, std::uint64_t offset, void* into, std::size_t count) {
  return file.ReadAt(offset, into, count) == count;
}

bool ReadU32(BoundedFile& file, std::uint64_t offset, std::uint32_t& value) {
  unsigned char bytes[4];
  if (!ReadExactly(file, offset, bytes, 4)) return false;
  value = BigEndian32(bytes);
  return true;
}

// The box whose header is at offset, inside a parent that ends at limit. A
// size of 0 runs to the parent's end; a size past it is cut to it (a file
// cut short keeps what it has).
std::optional<Box> BoxAt(BoundedFile& file, std::uint64_t offset, std::uint64_t limit) {
  unsigned char header[16];
  if (limit < offset + 8 || !ReadExactly(file, offset, header, 8)) return std::nullopt;
  Box box;
  std::memcpy(box.type.data(), header + 4, 4);
  std::uint64_t size = BigEndian32(header);
  std::uint64_t headerSize = 8;
  if (size == 1) {
    if (limit < offset + 16 || !ReadExactly(file, offset + 8, header + 8, 8)) return std::nullopt;
    size = BigEndian64(header + 8);
    headerSize = 16;
  } else if (size == 0) {
    size = limit - offset;
  }
  if (size < headerSize) return std::nullopt;
  box.contentStart = offset + headerSize;
  box.end = size > limit - offset ? limit : offset + size;
  return box;
}

// The first child of the given type among the boxes in [start, end).
std::optional<Box> FindChild(BoundedFile& file, std::uint64_t start, std::uint64_t end, std::string_view type) {
  std::uint64_t offset = start;
  for (int seen = 0; seen < kMostBoxesPerLevel && offset < end; ++seen) {
    const std::optional<Box> box = BoxAt(file, offset, end);
    if (!box) return std::nullopt;
    if (box->Is(type)) return box;
    offset = box->end;
  }
  return std::nullopt;
}

std::optional<Box> FindChild(BoundedFile& file, const Box& parent, std::string_view type) {
  return FindChild(file, parent.contentStart, parent.end, type);
}

// A QuickTime meta box holds its children at once; an ISO one after a
// version and flags. The first child is a hdlr either way.
std::uint64_t MetaChildrenStart(BoundedFile& file, const Box& meta) {
  char type[4];
  if (ReadExactly(file, meta.contentStart + 4, type, 4) && std::string_view(type, 4) == "hdlr") {
    return meta.contentStart;
  }
  return meta.contentStart + 4;
}

// The 1-based index of the creation date among the keys box's keys; 0: none.
std::uint32_t CreationDateKeyIndex(BoundedFile& file, const Box& keys) {
  std::uint32_t count = 0;
  if (!ReadU32(file, keys.contentStart + 4, count)) return 0;
  std::uint64_t offset = keys.contentStart + 8;
  for (std::uint32_t index = 1; index <= count && index <= kMostKeys; ++index) {
    std::uint32_t keySize = 0;
    if (!ReadU32(file, offset, keySize) || keySize < 8 || keys.end - offset < keySize) return 0;
    if (keySize - 8 == kCreationDateKey.size()) {
      std::string key(kCreationDateKey.size(), '\0');
      if (!ReadExactly(file, offset + 8, key.data(), key.size())) return 0;
      if (key == kCreationDateKey) return index;
    }
    offset += keySize;
  }
  return 0;
}

// The text of the ilst item for key index: its data box, after a type and
// a locale.
std::optional<ClockTime> ItemTime(BoundedFile& file, const Box& ilst, std::uint32_t index) {
  std::uint64_t offset = ilst.contentStart;
  for (int seen = 0; seen < kMostBoxesPerLevel && offset < ilst.end; ++seen) {
    const std::optional<Box> item = BoxAt(file, offset, ilst.end);
    if (!item) return std::nullopt;
    if (BigEndian32(reinterpret_cast<const unsigned char*>(item->type.data())) == index) {
      const std::optional<Box> data = FindChild(file, *item, "data");
      if (!data || data->end - data->contentStart < 8) return std::nullopt;
      char text[64];
      const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(data->end - data->contentStart - 8, sizeof text));
      if (!ReadExactly(file, data->contentStart + 8, text, length)) return std::nullopt;
      return ParseWrittenTime(std::string_view(text, length));
    }
    offset = item->end;
  }
  return std::nullopt;
}

std::optional<ClockTime> CreationDateItem(BoundedFile& file, const Box& parent) {
  const std::optional<Box> meta = FindChild(file, parent, "meta");
  if (!meta) return std::nullopt;
  const std::uint64_t children = MetaChildrenStart(file, *meta);
  const std::optional<Box> keys = FindChild(file, children, meta->end, "keys");
  const std::optional<Box> ilst = FindChild(file, children, meta->end, "ilst");
  if (!keys || !ilst) return std::nullopt;
  const std::uint32_t index = CreationDateKeyIndex(file, *keys);
  return index == 0 ? std::nullopt : ItemTime(file, *ilst, index);
}

std::optional<ClockTime> MovieHeaderTime(BoundedFile& file, const Box& moov) {
  const std::optional<Box> mvhd = FindChild(file, moov, "mvhd");
  if (!mvhd) return std::nullopt;
  unsigned char fields[12];
  const std::uint64_t available = mvhd->end - mvhd->contentStart;
  if (available < 8 || !ReadExactly(file, mvhd->contentStart, fields, available < 12 ? 8 : 12)) {
    return std::nullopt;
  }
  std::uint64_t created = 0;
  if (fields[0] == 0) {
    created = BigEndian32(fields + 4);
  } else if (fields[0] == 1 && available >= 12) {
    created = BigEndian64(fields + 4);
  } else {
    return std::nullopt;
  }
  // Zero is a header that was never set; past year 9999 is no date.
  constexpr std::uint64_t kLatest = std::uint64_t{253402300799} + kSecondsFrom1904To1970;
  if (created == 0 || created > kLatest) return std::nullopt;
  return LocalClockTime(static_cast<std::int64_t>(created) - kSecondsFrom1904To1970);
}

}  // namespace

bool LooksLikeMovie(BoundedFile& file) {
  char type[4];
  if (!ReadExactly(file, 4, type, 4)) return false;
  for (const std::string_view first : {"ftyp", "moov", "mdat", "free", "skip", "wide", "pnot"}) {
    if (std::string_view(type, 4) == first) return true;
  }
  return false;
}

std::optional<ClockTime> MovieTaken(BoundedFile& file) {
  const std::optional<Box> moov = FindChild(file, 0, file.size(), "moov");
  if (!moov) return std::nullopt;
  if (std::optional<ClockTime> item = CreationDateItem(file, *moov)) return item;
  if (const std::optional<Box> udta = FindChild(file, *moov, "udta")) {
    if (std::optional<ClockTime> item = CreationDateItem(file, *udta)) return item;
  }
  return MovieHeaderTime(file, *moov);
}

}  // namespace tesmar::cli
