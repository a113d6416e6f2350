#include "tesmar/name_encoding.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tesmar/utf8.h"

namespace tesmar {
namespace {

constexpr char16_t kEscapeBase = 0xDC00;

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The word-at-a-time paths read units and bytes in memory order.
static_assert(std::endian::native == std::endian::little, "the ASCII paths assume a little-endian machine");

// Four units at a time: names are short, but they pass through here on
// every listing, rename and line of output.
constexpr std::uint64_t kLanes(std::uint16_t value) {
  return value * 0x0001000100010001ull;
}

std::uint64_t LoadUnits(const char16_t* units) {
  std::uint64_t word;
  std::memcpy(&word, units, sizeof word);
  return word;
}

bool FourAreAscii(std::uint64_t word) { return (word & kLanes(0xFF80)) == 0; }

// For four ASCII units: whether each is 0x20 or above and not 0x7F.
bool FourArePrintable(std::uint64_t word) {
  return (((word + kLanes(0x0060)) & kLanes(0x0080)) == kLanes(0x0080)) &&
         (((word + kLanes(0x0001)) & kLanes(0x0080)) == 0);
}

#if defined(__SSE2__)
// Eight units at a time where the machine has SSE2 (every x86-64): most
// names are eight units or more, and a name shorter than a block is done
// by the four-unit path. A block that would run past the end is taken as
// the last eight units instead, overlapping the block before it.
constexpr std::size_t kBlock = 8;

using detail::kWholeBlock;
using detail::LoadBlock;
using detail::PrintableMask;

// The position of the first unit of a block that a mask leaves out.
std::size_t FirstOutside(int mask) {
  return static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(~mask))) / 2;
}
#endif

}  // namespace

std::size_t WellFormedSequence(std::string_view bytes, std::size_t i, char32_t& codePoint) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[i + k]); };
  const std::size_t left = bytes.size() - i;
  const unsigned char lead = at(0);
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    if (left < 2 || !IsContinuation(at(1))) return 0;
    codePoint = static_cast<char32_t>(((lead & 0x1F) << 6) | (at(1) & 0x3F));
    return 2;
  }
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (left < 3) return 0;
    const unsigned char second = at(1);
    const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned char high = lead == 0xED ? 0x9F : 0xBF;  // no surrogates
    if (second < low || second > high || !IsContinuation(at(2))) return 0;
    codePoint = static_cast<char32_t>(((lead & 0x0F) << 12) | ((second & 0x3F) << 6) | (at(2) & 0x3F));
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (left < 4) return 0;
    const unsigned char second = at(1);
    const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
    if (second < low || second > high || !IsContinuation(at(2)) || !IsContinuation(at(3))) return 0;
    codePoint = static_cast<char32_t>(((lead & 0x07) << 18) | ((second & 0x3F) << 12) |
                                      ((at(2) & 0x3F) << 6) | (at(3) & 0x3F));
    return 4;
  }
  return 0;
}

std::size_t PrintableAsciiRun(TextView text) {
  std::size_t i = 0;
#if defined(__SSE2__)
  if (text.size() >= kBlock) {
    for (; i + kBlock <= text.size(); i += kBlock) {
      const int mask = PrintableMask(LoadBlock(text.data() + i));
      if (mask != kWholeBlock) return i + FirstOutside(mask);
    }
    if (i == text.size()) return i;
    // The units before i are known printable, so the first unit left out of
    // the last block is at i or after.
    const std::size_t last = text.size() - kBlock;
    const int mask = PrintableMask(LoadBlock(text.data() + last));
    return mask == kWholeBlock ? text.size() : last + FirstOutside(mask);
  }
#endif
  for (; i + 4 <= text.size(); i += 4) {
    const std::uint64_t word = LoadUnits(text.data() + i);
    if (!FourAreAscii(word) || !FourArePrintable(word)) break;
  }
  while (i < text.size() && text[i] >= 0x20 && text[i] < 0x7F) ++i;
  return i;
}

void NarrowAscii(const char16_t* units, std::size_t count, char* out) {
  std::size_t i = 0;
#if defined(__SSE2__)
  if (count >= kBlock) {
    const auto store = [&](std::size_t at) {
      const __m128i block = LoadBlock(units + at);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + at), _mm_packus_epi16(block, block));
    };
    for (; i + kBlock <= count; i += kBlock) store(i);
    if (i < count) store(count - kBlock);
    return;
  }
#endif
  for (; i + 4 <= count; i += 4) {
    std::uint64_t word = LoadUnits(units + i) & kLanes(0x00FF);
    word = (word | (word >> 8)) & 0x0000FFFF0000FFFFull;
    word = (word | (word >> 16)) & 0x00000000FFFFFFFFull;
    const auto four = static_cast<std::uint32_t>(word);
    std::memcpy(out + i, &four, sizeof four);
  }
  for (; i < count; ++i) out[i] = static_cast<char>(units[i]);
}

Text DecodeName(std::string_view bytes) {
  // Never more units than bytes, so the units are written straight into a
  // text sized once.
  Text text(bytes.size(), u'\0');
  char16_t* out = text.data();
  if (bytes.size() >= 8 && IsAsciiBytes(bytes)) {
    WidenAscii(bytes.data(), bytes.size(), out);
    return text;
  }
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Runs of ASCII, the common case, four bytes at a time.
    while (i + 4 <= bytes.size()) {
      std::uint32_t four;
      std::memcpy(&four, bytes.data() + i, sizeof four);
      if ((four & 0x80808080u) != 0) break;
      std::uint64_t wide = four;
      wide = (wide | (wide << 16)) & 0x0000FFFF0000FFFFull;
      wide = (wide | (wide << 8)) & kLanes(0x00FF);
      std::memcpy(out, &wide, sizeof wide);
      out += 4;
      i += 4;
    }
    if (i >= bytes.size()) break;
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte < 0x80) {  // the common case, without the table
      *out++ = byte;
      ++i;
      continue;
    }
    char32_t codePoint = 0;
    const std::size_t length = WellFormedSequence(bytes, i, codePoint);
    if (length == 0) {
      *out++ = static_cast<char16_t>(kEscapeBase + byte);
      ++i;
      continue;
    }
    if (codePoint >= 0x10000) {
      codePoint -= 0x10000;
      *out++ = static_cast<char16_t>(0xD800 + (codePoint >> 10));
      *out++ = static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF));
    } else {
      *out++ = static_cast<char16_t>(codePoint);
    }
    i += length;
  }
  text.resize(static_cast<std::size_t>(out - text.data()));
  return text;
}

std::optional<std::string> EncodeName(TextView text) {
  std::string bytes;
  if (!EncodeNameInto(text, bytes)) return std::nullopt;
  return bytes;
}

namespace {

// Longer than any name: a log, say.
constexpr std::size_t kLongText = 1024;

// EncodeNameInto past its ASCII paths.
bool EncodeUnits(TextView text, std::string& bytes) {
  // No unit takes more than three bytes (a surrogate pair takes four for its
  // two), so the bytes are written straight into a buffer sized once.
  bytes.resize(text.size() * 3);
  char* out = bytes.data();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t unit = text[i];
    if (unit < 0x80) {
      // Most units of a text that is not ASCII are ASCII all the same.
      *out++ = static_cast<char>(unit);
    } else if (!IsSurrogate(unit)) {
      out += PutUtf8(unit, out);
    } else if (IsHighSurrogate(unit)) {
      if (i + 1 >= text.size() || !IsLowSurrogate(text[i + 1])) return false;
      out += PutUtf8(PairedPoint(unit, text[i + 1]), out);
      ++i;
    } else {
      // Only U+DC80..U+DCFF are escaped bytes; every other low surrogate is lone.
      if (unit < 0xDC80 || unit > 0xDCFF) return false;
      *out++ = static_cast<char>(unit - kEscapeBase);
    }
  }
  bytes.resize(static_cast<std::size_t>(out - bytes.data()));
  return true;
}

}  // namespace

bool EncodeNameInto(TextView text, std::string& bytes) {
  if (text.size() <= kLongText) {
    // The common case, one byte a unit, checked and written in one pass.
    bytes.resize(text.size());
    if (NarrowIfAscii(text, bytes.data())) return true;
  } else if (IsAsciiText(text)) {
    // A long text is asked first: one that is not ASCII would otherwise be
    // held twice, at one and then at three bytes a unit.
    bytes.resize(text.size());
    NarrowAscii(text.data(), text.size(), bytes.data());
    return true;
  }
  return EncodeUnits(text, bytes);
}

}  // namespace tesmar
