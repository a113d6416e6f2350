// --translit: an ICU transform, compiled once for the run, applied to the
// composed base name of each entry.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "tesmar/text_rules.h"

namespace tesmar::cli {

class Transliteration {
 public:
  // Compiles the transform id (UTF-8, as typed: "Any-Latin; Latin-ASCII"),
  // loading ICU's i18n library the first time. On an id that is not UTF-8
  // or that ICU does not know, or where the library cannot be loaded,
  // returns null and sets error to a text for after "tesmar: " with the
  // reason (ICU's own where ICU refused). Throws std::bad_alloc when ICU
  // runs out of memory.
  static std::unique_ptr<Transliteration> Make(std::string_view id, std::string& error);

  ~Transliteration();
  Transliteration(const Transliteration&) = delete;
  Transliteration& operator=(const Transliteration&) = delete;

  // Transforms each run of text between units that stand for bytes that
  // are not UTF-8 on its own; those units stay as they are. The length may
  // change, to nothing.
  void Change(Text& text) const;

 private:
  // ICU's transform, kept out of this header.
  struct Compiled;
  explicit Transliteration(std::unique_ptr<Compiled> compiled);

  std::unique_ptr<Compiled> compiled_;
};

}  // namespace tesmar::cli
