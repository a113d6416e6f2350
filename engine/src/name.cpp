/*
 * Holds a name's UTF-16 text in one of two forms. Short ASCII text goes inline in raw_ with its
 * length in the tag byte. Anything else goes to a heap block, as NUL-terminated narrowed bytes
 * when ASCII or as raw UTF-16 units otherwise. Every constructor ends in SetFlags, which caches in
 * raw_[kFlags] whether all units are printable ASCII and whether any is a slash, backslash or NUL.
 * Copies carry the flags across, and moves take over raw_ wholesale and empty the source. The
 * readers widen ASCII bytes back to code units on demand, so callers always see UTF-16.
 */
#include "tesmar/name.h"

#include <cstdint>
#include <new>
#include <ostream>

#include "tesmar/ascii_text.h"
#include "tesmar/utf8.h"

namespace tesmar {

Name::Name(TextView text) {
  std::memset(raw_, 0, sizeof raw_);
  // Text longer than kInlineUnits, or containing any non-ASCII unit, falls through to the heap
  // form.
  if (text.size() <= kInlineUnits && NarrowIfAscii(text, reinterpret_cast<char*>(raw_))) {
    raw_[kTag] = static_cast<unsigned char>(text.size());
    SetFlags();
    return;
  }
  // Cleared again so that bytes from a failed inline attempt cannot remain in raw_ beside the heap
  // fields.
  std::memset(raw_, 0, sizeof raw_);
  if (IsAsciiText(text)) {
    // ASCII on the heap takes one byte per unit plus a trailing NUL, and the size given to SetHeap
    // excludes the NUL.
    char* bytes = static_cast<char*>(::operator new(text.size() + 1));
    NarrowIfAscii(text, bytes);
    bytes[text.size()] = 0;
    SetHeap(bytes, text.size(), false);
  } else {
    // Wide text keeps its units unchanged with no terminator, and CopyFrom sizes its copy on that
    // basis.
    auto* units = static_cast<char16_t*>(::operator new(text.size() * sizeof(char16_t)));
    std::memcpy(units, text.data(), text.size() * sizeof(char16_t));
    SetHeap(units, text.size(), true);
  }
  SetFlags();
}

// Unlike the TextView constructor, the bytes are copied without an ASCII test. Short ones go
// inline, and longer ones go to a NUL-terminated heap block.
Name Name::OfAsciiBytes(std::string_view bytes) {
  Name name;
  if (bytes.size() <= kInlineUnits) {
    std::memcpy(name.raw_, bytes.data(), bytes.size());
    name.raw_[kTag] = static_cast<unsigned char>(bytes.size());
  } else {
    char* copy = static_cast<char*>(::operator new(bytes.size() + 1));
    std::memcpy(copy, bytes.data(), bytes.size());
    copy[bytes.size()] = 0;
    name.SetHeap(copy, bytes.size(), false);
  }
  name.SetFlags();
  return name;
}

Name::Name(const Name& other) { CopyFrom(other); }

// The copy is built before anything is released, so if its allocation throws, *this is left as it
// was.
Name& Name::operator=(const Name& other) {
  if (this != &other) {
    Name copy(other);
    *this = std::move(copy);
  }
  return *this;
}

// Releases only its own heap block, then takes the source's bytes, including any heap pointer, and
// empties the source so the block keeps a single owner.
Name& Name::operator=(Name&& other) noexcept {
  if (this != &other) {
    if (OnHeap()) Free();
    std::memcpy(raw_, other.raw_, sizeof raw_);
    other.MakeEmpty();
  }
  return *this;
}

void Name::CopyFrom(const Name& other) {
  // An inline name is copied whole, with its tag and flags bytes.
  if (!other.OnHeap()) {
    std::memcpy(raw_, other.raw_, sizeof raw_);
    return;
  }
  const std::size_t size = other.HeapSize();
  // An ASCII block holds its NUL too.
  const std::size_t bytes = other.IsAscii() ? size + 1 : size * sizeof(char16_t);
  void* copy = ::operator new(bytes);
  std::memcpy(copy, other.HeapData(), bytes);
  std::memset(raw_, 0, sizeof raw_);
  SetHeap(copy, size, !other.IsAscii());
  // The flags are copied rather than recomputed, since the text is the same.
  raw_[kFlags] = other.raw_[kFlags];
}

namespace {

constexpr bool IsPrintableUnit(char16_t unit) { return unit >= 0x20 && unit < 0x7F; }
constexpr bool IsSlashOrNul(char16_t unit) { return unit == u'/' || unit == u'\\' || unit == 0; }

}  // namespace

// An empty name gets kPrintable and no kSlashOrNul on both paths: the scalar loop never runs, and
// on the SIMD path the mask is zero.
void Name::SetFlags() noexcept {
  unsigned char flags = 0;
  const std::size_t count = size();
#if defined(__SSE2__)
  if (!OnHeap()) {
    // Sixteen bytes at a time, one bit a byte, masked to the name's own
    // bytes: one block for a name of sixteen or fewer, else the whole
    // object in two.
    const auto printable = [](__m128i block) {
      // The byte compares are signed, so bytes 0x80 and above count as negative and fail the
      // greater-than-0x1F test.
      return static_cast<std::uint32_t>(_mm_movemask_epi8(
          _mm_and_si128(_mm_cmpgt_epi8(block, _mm_set1_epi8(0x1F)), _mm_cmplt_epi8(block, _mm_set1_epi8(0x7F)))));
    };
    const auto special = [](__m128i block) {
      const __m128i slashes =
          _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('/')), _mm_cmpeq_epi8(block, _mm_set1_epi8('\\')));
      return static_cast<std::uint32_t>(
          _mm_movemask_epi8(_mm_or_si128(slashes, _mm_cmpeq_epi8(block, _mm_setzero_si128()))));
    };
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw_));
    std::uint32_t printableBits = printable(low);
    std::uint32_t specialBits = special(low);
    if (count > 16) {
      // Loads bytes 8 to 23, shifted up by 8 bits, so the overlapping bytes 8 to 15 give the same
      // bits in both blocks.
      const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw_ + 8));
      printableBits |= printable(high) << 8;
      specialBits |= special(high) << 8;
    }
    // For example, a count of 3 gives 0b111, so bytes past the name, including the tag and flags,
    // never affect the result.
    const std::uint32_t wanted = (std::uint32_t{1} << count) - 1;
    if ((printableBits & wanted) == wanted) flags |= kPrintable;
    if ((specialBits & wanted) != 0) flags |= kSlashOrNul;
    raw_[kFlags] = flags;
    return;
  }
#endif
  // Heap names and builds without SSE2 come here. A wide name is never printable, but it is still
  // scanned for slashes and NUL.
  bool printable = IsAscii();
  for (std::size_t i = 0; i < count; ++i) {
    const char16_t unit = (*this)[i];
    printable = printable && IsPrintableUnit(unit);
    if (IsSlashOrNul(unit)) flags |= kSlashOrNul;
  }
  if (printable) flags |= kPrintable;
  raw_[kFlags] = flags;
}

// Searches the stored units directly, since the kSlashOrNul flag also counts slashes and cannot
// tell a NUL apart.
bool Name::FindsNul() const noexcept {
  if (IsAscii()) return AsciiBytes().find('\0') != std::string_view::npos;
  return WideUnits().find(u'\0') != TextView::npos;
}

// Releases the block but leaves raw_ pointing at it, so the caller must overwrite raw_ afterwards,
// as move assignment does.
void Name::Free() noexcept { ::operator delete(const_cast<void*>(HeapData())); }

// Scratch only grows, so reusing one scratch across calls avoids reallocating. An ASCII result
// stays valid only while scratch is unchanged, and a wide one only while the Name lives.
TextView Name::View(Text& scratch) const {
  if (!IsAscii()) return WideUnits();
  const std::string_view bytes = AsciiBytes();
  if (scratch.size() < bytes.size()) scratch.resize(bytes.size());
  WidenAscii(bytes.data(), bytes.size(), scratch.data());
  return TextView(scratch.data(), bytes.size());
}

Text Name::ToText() const {
  if (!IsAscii()) return Text(WideUnits());
  const std::string_view bytes = AsciiBytes();
  Text text(bytes.size(), u'\0');
  WidenAscii(bytes.data(), bytes.size(), text.data());
  return text;
}

void Name::AppendTo(Text& out) const {
  if (!IsAscii()) {
    out.append(WideUnits());
    return;
  }
  const std::string_view bytes = AsciiBytes();
  const std::size_t at = out.size();
  out.resize(at + bytes.size());
  WidenAscii(bytes.data(), bytes.size(), out.data() + at);
}

bool Name::Equals(TextView text) const noexcept {
  // Lengths are compared first, then each ASCII byte against its unit, so an ASCII name never
  // equals text holding a unit of 0x80 or above.
  if (size() != text.size()) return false;
  if (!IsAscii()) return WideUnits() == text;
  const std::string_view bytes = AsciiBytes();
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (static_cast<unsigned char>(bytes[i]) != text[i]) return false;
  }
  return true;
}

namespace {

void WriteUtf8(std::ostream& out, char32_t point) {
  char bytes[kMaxUtf8Bytes];
  out.write(bytes, static_cast<std::streamsize>(PutUtf8(point, bytes)));
}

}  // namespace

std::ostream& Name::PrintUtf8(std::ostream& out) const {
  const Text text = ToText();
  out << "u\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t unit = text[i];
    // The i + 1 bound keeps a trailing high surrogate from reading past the end, so it prints as
    // an escape instead.
    if (IsHighSurrogate(unit) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      WriteUtf8(out, PairedPoint(unit, text[i + 1]));
      ++i;
    } else if (IsSurrogate(unit)) {
      out << "\\u" << std::hex << static_cast<unsigned>(unit) << std::dec;
    } else {
      WriteUtf8(out, unit);
    }
  }
  return out << '"';
}

}  // namespace tesmar
