// The texts that the dialog's log and the command line's rename lines share:
// the markers of a line and the nothing-done sentence. Plain constants, the
// same in every language: they are never translated. The command line
// writes them in UTF-8, made from the same literals at compile time.
#pragma once

#include <cstddef>
#include <string_view>

#include "tesmar/utf8.h"

namespace tesmar {

// The UTF-8 of a UTF-16 literal, made at compile time.
template <std::size_t Units>
class Utf8Literal {
 public:
  constexpr explicit Utf8Literal(const char16_t (&units)[Units]) {
    for (std::size_t i = 0; i + 1 < Units; ++i) {
      char32_t point = units[i];
      if (IsHighSurrogate(point) && i + 2 < Units && IsLowSurrogate(units[i + 1])) point = PairedPoint(point, units[++i]);
      size_ += PutUtf8(point, bytes_ + size_);
    }
  }
  constexpr std::string_view View() const { return {bytes_, size_}; }

 private:
  char bytes_[Units * 3] = {};
  std::size_t size_ = 0;
};

namespace detail {
inline constexpr char16_t kDoneMarker[] = u"成功->  ";
inline constexpr char16_t kPreviewMarker[] = u"预览->  ";
inline constexpr char16_t kRenamedTo[] = u" 改名为：";
inline constexpr char16_t kNothingDone[] = u"本次执行没有任何操作！";
inline constexpr Utf8Literal kDoneMarkerUtf8{kDoneMarker};
inline constexpr Utf8Literal kPreviewMarkerUtf8{kPreviewMarker};
inline constexpr Utf8Literal kRenamedToUtf8{kRenamedTo};
inline constexpr Utf8Literal kNothingDoneUtf8{kNothingDone};
}  // namespace detail

// A rename line: marker, old name, kRenamedTo, new name. A rename made
// starts with kDoneMarker; one that a dry run only plans, kPreviewMarker.
inline constexpr std::u16string_view kDoneMarker = detail::kDoneMarker;
inline constexpr std::u16string_view kRenamedTo = detail::kRenamedTo;
// What a run that renamed nothing says.
inline constexpr std::u16string_view kNothingDoneText = detail::kNothingDone;

// The same in UTF-8, for the command line.
inline constexpr std::string_view kDoneMarkerUtf8 = detail::kDoneMarkerUtf8.View();
inline constexpr std::string_view kPreviewMarkerUtf8 = detail::kPreviewMarkerUtf8.View();
inline constexpr std::string_view kRenamedToUtf8 = detail::kRenamedToUtf8.View();
inline constexpr std::string_view kNothingDoneUtf8 = detail::kNothingDoneUtf8.View();

}  // namespace tesmar
