#include "name_forms.h"

#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <limits>
#include <new>

#include "tesmar/text_rules.h"

namespace tesmar::cli {
namespace {

void ThrowWhenOutOfMemory(UErrorCode status) {
  if (status == U_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
}

// run, valid UTF-8, in the form asked for; as it is where ICU refuses it.
std::string RunInForm(std::string_view run, bool decomposed) {
  if (run.empty()) return std::string();
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* form = decomposed ? unorm2_getNFDInstance(&status) : unorm2_getNFCInstance(&status);
  ThrowWhenOutOfMemory(status);
  if (U_FAILURE(status)) return std::string(run);
  Text units(run.size(), u'\0');
  int32_t length = 0;
  u_strFromUTF8(units.data(), static_cast<int32_t>(units.size()), &length, run.data(),
                static_cast<int32_t>(run.size()), &status);
  if (U_FAILURE(status)) return std::string(run);
  units.resize(static_cast<std::size_t>(length));
  if (unorm2_isNormalized(form, units.data(), length, &status) && U_SUCCESS(status)) return std::string(run);
  status = U_ZERO_ERROR;
  // A decomposition grows a character to at most four, and so on.
  Text formed(units.size() * 4 + 8, u'\0');
  length = unorm2_normalize(form, units.data(), static_cast<int32_t>(units.size()), formed.data(),
                            static_cast<int32_t>(formed.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    formed.assign(static_cast<std::size_t>(length), u'\0');
    status = U_ZERO_ERROR;
    length = unorm2_normalize(form, units.data(), static_cast<int32_t>(units.size()), formed.data(), length, &status);
  }
  ThrowWhenOutOfMemory(status);
  if (U_FAILURE(status)) return std::string(run);
  std::string out(static_cast<std::size_t>(length) * 3, '\0');
  int32_t outLength = 0;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &outLength, formed.data(), length, &status);
  if (U_FAILURE(status)) return std::string(run);
  out.resize(static_cast<std::size_t>(outLength));
  return out;
}

}  // namespace

std::string NameInCanonicalForm(std::string_view bytes, bool decomposed) {
  // Every ASCII name is in both forms; a name is at most a few hundred bytes.
  if (std::all_of(bytes.begin(), bytes.end(), [](char byte) { return static_cast<unsigned char>(byte) < 0x80; }) ||
      bytes.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max() / 4)) {
    return std::string(bytes);
  }
  const auto size = static_cast<int32_t>(bytes.size());
  std::string out;
  out.reserve(bytes.size());
  int32_t runStart = 0;
  int32_t at = 0;
  while (at < size) {
    const int32_t start = at;
    UChar32 point = 0;
    U8_NEXT(bytes.data(), at, size, point);
    if (point >= 0) continue;
    // A byte that is not UTF-8 ends the run before it and stays as it is.
    out += RunInForm(bytes.substr(runStart, start - runStart), decomposed);
    out.append(bytes.substr(start, at - start));
    runStart = at;
  }
  out += RunInForm(bytes.substr(runStart), decomposed);
  return out;
}

}  // namespace tesmar::cli
