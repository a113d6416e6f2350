// Shared by the fuzz targets: turning fuzz input into texts, and a check
// that stops the run with the property that failed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tesmar/text_rules.h"

#define FUZZ_CHECK(condition)                                                          \
  do {                                                                                 \
    if (!(condition)) {                                                                \
      std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                    \
    }                                                                                  \
  } while (0)

namespace tesmar::fuzz {

// The input as little-endian code units, cut into texts at each U+0000 (no
// text of the engine holds one). At least `count` texts, the missing ones empty.
inline std::vector<Text> Texts(const std::uint8_t* data, std::size_t size, std::size_t count) {
  std::vector<Text> texts(1);
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    const auto unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (unit == 0) {
      texts.emplace_back();
    } else {
      texts.back().push_back(unit);
    }
  }
  if (texts.size() < count) texts.resize(count);
  return texts;
}

}  // namespace tesmar::fuzz
