#include "unicode_case.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>
#include <unicode/utypes.h>

#include <limits>
#include <new>
#include <stdexcept>

namespace tesmar::cli {
namespace {

// "" is ICU's root locale; a null pointer would be the process's locale.
constexpr const char* kRootLocale = "";

int32_t Mapped(Text& out, const Text& text, bool upper, UErrorCode& status) {
  const auto capacity = static_cast<int32_t>(out.size());
  const auto length = static_cast<int32_t>(text.size());
  return upper ? u_strToUpper(out.data(), capacity, text.data(), length, kRootLocale, &status)
               : u_strToLower(out.data(), capacity, text.data(), length, kRootLocale, &status);
}

}  // namespace

void ChangeUnicodeCase(Text& text, bool upper) {
  if (text.empty()) return;
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max() / 4)) {
    throw std::length_error("a text too long for a case change");
  }
  // Most mappings keep the length; a few letters grow to three units.
  Text out(text.size() + 8, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = Mapped(out, text, upper, status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<std::size_t>(length), u'\0');
    status = U_ZERO_ERROR;
    length = Mapped(out, text, upper, status);
  }
  if (status == U_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
  // ICU refuses nothing else for a well-formed call; the text would then
  // keep its case rather than lose units.
  if (U_FAILURE(status)) return;
  out.resize(static_cast<std::size_t>(length));
  text = std::move(out);
}

bool SameBySimpleFolding(std::string_view one, std::string_view other) {
  // A name is at most a few hundred bytes; anything longer is no name.
  constexpr std::size_t kLongest = static_cast<std::size_t>(std::numeric_limits<int32_t>::max());
  if (one.size() > kLongest || other.size() > kLongest) return one == other;
  const auto oneLength = static_cast<int32_t>(one.size());
  const auto otherLength = static_cast<int32_t>(other.size());
  int32_t at = 0;
  int32_t otherAt = 0;
  while (at < oneLength && otherAt < otherLength) {
    const int32_t start = at;
    const int32_t otherStart = otherAt;
    UChar32 point = 0;
    UChar32 otherPoint = 0;
    U8_NEXT(one.data(), at, oneLength, point);
    U8_NEXT(other.data(), otherAt, otherLength, otherPoint);
    if (point < 0 || otherPoint < 0) {
      if (one.substr(start, at - start) != other.substr(otherStart, otherAt - otherStart)) return false;
    } else if (u_foldCase(point, U_FOLD_CASE_DEFAULT) != u_foldCase(otherPoint, U_FOLD_CASE_DEFAULT)) {
      return false;
    }
  }
  return at == oneLength && otherAt == otherLength;
}

}  // namespace tesmar::cli
