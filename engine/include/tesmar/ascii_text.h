// ASCII texts looked at eight units at a time where the machine has SSE2
// (every x86-64), four or one at a time elsewhere: nearly every name is
// ASCII, and each passes through here on every listing, rename and line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tesmar/text_rules.h"

namespace tesmar {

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

// Writes the units of text to out as bytes, one each, where every unit is
// ASCII, checked and written in one pass; false where one is not, and out
// then holds some of them. out has room for text.size(). Inline: every new
// name passes through here.
inline bool NarrowIfAscii(TextView text, char* out) {
  std::size_t i = 0;
#if defined(__SSE2__)
  if (text.size() >= 8) {
    const auto narrow = [&](std::size_t at) {
      const __m128i block = detail::LoadBlock(text.data() + at);
      if (detail::AsciiMask(block) != detail::kWholeBlock) return false;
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
    if (text[i] >= 0x80) return false;
    out[i] = static_cast<char>(text[i]);
  }
  return true;
}

// Whether every byte is ASCII, eight at a time.
inline bool IsAsciiBytes(std::string_view bytes) {
  std::uint64_t any = 0;
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, sizeof word);
    any |= word;
  }
  if (i < bytes.size() && bytes.size() >= 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + bytes.size() - 8, sizeof word);
    any |= word;
  } else {
    for (; i < bytes.size(); ++i) any |= static_cast<unsigned char>(bytes[i]);
  }
  return (any & 0x8080808080808080ull) == 0;
}

// Writes the count ASCII bytes at bytes as count units to out.
inline void WidenAscii(const char* bytes, std::size_t count, char16_t* out) {
  std::size_t i = 0;
#if defined(__SSE2__)
  if (count >= 8) {
    const auto widen = [&](std::size_t at) {
      const __m128i eight = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + at));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), _mm_unpacklo_epi8(eight, _mm_setzero_si128()));
    };
    for (; i + 8 <= count; i += 8) widen(i);
    if (i < count) widen(count - 8);
    return;
  }
#endif
  for (; i < count; ++i) out[i] = static_cast<unsigned char>(bytes[i]);
}

}  // namespace tesmar
