// Lossless conversion between the byte names of POSIX and UTF-16 texts.
// A byte that is not part of a well-formed UTF-8 sequence becomes the lone
// surrogate U+DC00 + byte (U+DC80..U+DCFF); on the way back exactly those
// units become the byte again, so every byte string survives the round trip.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tesmar/text_rules.h"

namespace tesmar {

Text DecodeName(std::string_view bytes);

// nullopt when text holds a lone surrogate other than an escaped byte:
// such a text cannot be written as a name.
std::optional<std::string> EncodeName(TextView text);

namespace detail {

#if defined(__SSE2__)
// One bit per byte of a block of eight units: both bits of a unit set when
// that unit is ASCII (AsciiMask) or printable ASCII, U+0020 to U+007E
// (PrintableMask; units from U+8000 up compare as negative and so fail).
inline constexpr int kWholeBlock = 0xFFFF;

inline __m128i LoadBlock(const char16_t* units) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(units));
}

inline int AsciiMask(__m128i block) {
  const __m128i high = _mm_and_si128(block, _mm_set1_epi16(-128));
  return _mm_movemask_epi8(_mm_cmpeq_epi16(high, _mm_setzero_si128()));
}

inline int PrintableMask(__m128i block) {
  const __m128i aboveControls = _mm_cmpgt_epi16(block, _mm_set1_epi16(0x1F));
  const __m128i belowDelete = _mm_cmplt_epi16(block, _mm_set1_epi16(0x7F));
  return _mm_movemask_epi8(_mm_and_si128(aboveControls, belowDelete));
}
#endif

// Narrows the units of text to out where each passes a test, in one pass:
// blockPasses tests eight units at once and gives a mask of 16 bits (only
// where there is SSE2), unitPasses one unit.
template <typename BlockPasses, typename UnitPasses>
bool NarrowIf(TextView text, char* out, [[maybe_unused]] BlockPasses blockPasses, UnitPasses unitPasses) {
  std::size_t i = 0;
#if defined(__SSE2__)
  if (text.size() >= 8) {
    const auto narrow = [&](std::size_t at) {
      const __m128i block = LoadBlock(text.data() + at);
      if (blockPasses(block) != kWholeBlock) return false;
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + at), _mm_packus_epi16(block, block));
      return true;
    };
    // The last block overlaps the one before where the length is no
    // multiple of eight.
    for (; i + 8 < text.size(); i += 8) {
      if (!narrow(i)) return false;
    }
    return narrow(text.size() - 8);
  }
#endif
  for (; i < text.size(); ++i) {
    if (!unitPasses(text[i])) return false;
    out[i] = static_cast<char>(text[i]);
  }
  return true;
}

}  // namespace detail

// Whether every unit of text is ASCII: such a text is its own bytes.
// Inline: every name of a run is asked this more than once.
inline bool IsAsciiText(TextView text) {
  std::size_t i = 0;
#if defined(__SSE2__)
  // Eight units at a time; the last block overlaps the one before where
  // the length is no multiple of eight.
  if (text.size() >= 8) {
    __m128i any = _mm_setzero_si128();
    for (; i + 8 < text.size(); i += 8) any = _mm_or_si128(any, detail::LoadBlock(text.data() + i));
    any = _mm_or_si128(any, detail::LoadBlock(text.data() + text.size() - 8));
    return detail::AsciiMask(any) == detail::kWholeBlock;
  }
#endif
  char16_t any = 0;
  for (; i < text.size(); ++i) any |= text[i];
  return any < 0x80;
}

// How many units at the start of text are printable ASCII (U+0020 to U+007E).
std::size_t PrintableAsciiRun(TextView text);

// Writes the count ASCII units at units as count bytes to out.
void NarrowAscii(const char16_t* units, std::size_t count, char* out);

// Writes the units of text to out as bytes, one each, where every unit is
// ASCII (NarrowIfAscii) or printable ASCII (NarrowIfPrintable); false where
// one is not, and out then holds some of them. out has room for text.size().
// Inline: both names of every rename pass through here.
#if defined(__SSE2__)
#define TESMAR_BLOCK_TEST(mask) [](__m128i block) { return detail::mask(block); }
#else
#define TESMAR_BLOCK_TEST(mask) nullptr
#endif
inline bool NarrowIfAscii(TextView text, char* out) {
  return detail::NarrowIf(text, out, TESMAR_BLOCK_TEST(AsciiMask), [](char16_t unit) { return unit < 0x80; });
}
inline bool NarrowIfPrintable(TextView text, char* out) {
  return detail::NarrowIf(text, out, TESMAR_BLOCK_TEST(PrintableMask),
                          [](char16_t unit) { return unit >= 0x20 && unit < 0x7F; });
}
#undef TESMAR_BLOCK_TEST

// The same into bytes, whose memory is reused from call to call; false
// (and bytes unspecified) where EncodeName gives nullopt.
bool EncodeNameInto(TextView text, std::string& bytes);

}  // namespace tesmar
