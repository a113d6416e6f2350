#include "transliteration.h"

#include <unicode/parseerr.h>
#include <unicode/translit.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "format.h"
#include "language.h"
#include "shown.h"
#include "unicode_runs.h"

namespace tesmar::cli {
namespace {

// The id in UTF-16; false when it is not UTF-8.
bool IdFromUtf8(std::string_view id, icu::UnicodeString& out) {
  if (id.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max() / 2)) return false;
  const auto length = static_cast<int32_t>(id.size());
  UChar* buffer = out.getBuffer(length);
  if (buffer == nullptr) throw std::bad_alloc();
  int32_t written = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8(buffer, length, &written, id.data(), length, &status);
  out.releaseBuffer(U_SUCCESS(status) ? written : 0);
  return U_SUCCESS(status);
}

// Why ICU refused id, with where in it, when ICU says.
std::string RefusalOf(std::string_view id, UErrorCode status, const UParseError& parse) {
  const std::string shown = ShownArgument(std::string(id));
  if (parse.line >= 0 && parse.offset >= 0) {
    return Format(Translated("bad transform '%1' for --translit at line %2, offset %3: %4"),
                  {shown, std::to_string(parse.line), std::to_string(parse.offset), u_errorName(status)});
  }
  return Format(Translated("unknown transform '%1' for --translit: %2"), {shown, u_errorName(status)});
}

}  // namespace

struct Transliteration::Compiled {
  std::unique_ptr<icu::Transliterator> transform;
};

Transliteration::Transliteration(std::unique_ptr<Compiled> compiled) : compiled_(std::move(compiled)) {}

Transliteration::~Transliteration() = default;

std::unique_ptr<Transliteration> Transliteration::Make(std::string_view id, std::string& error) {
  icu::UnicodeString unicodeId;
  if (!IdFromUtf8(id, unicodeId)) {
    error = Format(Translated("the transform '%1' of --translit holds bytes that are not UTF-8"),
                   {ShownArgument(std::string(id))});
    return nullptr;
  }
  // ICU fills these only where it parses rules; -1: it did not say.
  UParseError parse{};
  parse.line = -1;
  parse.offset = -1;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Transliterator> transform(
      icu::Transliterator::createInstance(unicodeId, UTRANS_FORWARD, parse, status));
  if (status == U_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
  if (U_FAILURE(status) || !transform) {
    error = RefusalOf(id, U_FAILURE(status) ? status : U_INVALID_ID, parse);
    return nullptr;
  }
  auto compiled = std::make_unique<Compiled>();
  compiled->transform = std::move(transform);
  return std::unique_ptr<Transliteration>(new Transliteration(std::move(compiled)));
}

void Transliteration::Change(Text& text) const {
  ChangeEachUnicodeRun(text, [&](Text& run) {
    if (run.empty()) return;
    if (run.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max() / 4)) {
      throw std::length_error("a text too long for a transform");
    }
    icu::UnicodeString changed(run.data(), static_cast<int32_t>(run.size()));
    compiled_->transform->transliterate(changed);
    if (changed.isBogus()) throw std::bad_alloc();
    run.assign(changed.getBuffer(), static_cast<std::size_t>(changed.length()));
  });
}

}  // namespace tesmar::cli
