#include "shown.h"

#include <algorithm>
#include <optional>

#include "tesmar/name_encoding.h"
#include "tesmar/utf8.h"

namespace tesmar::cli {
namespace {

void AppendHex(std::string& out, unsigned byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += "\\x";
  out += kHex[(byte >> 4) & 0xF];
  out += kHex[byte & 0xF];
}

bool IsPlainAscii(char16_t unit) { return unit >= 0x20 && unit < 0x7F; }

}  // namespace

std::string Utf8(TextView text) {
  if (std::optional<std::string> bytes = EncodeName(text)) return std::move(*bytes);
  std::string shown;
  for (char16_t unit : text) {
    const std::optional<std::string> one = EncodeName(TextView(&unit, 1));
    shown += one ? *one : "\xEF\xBF\xBD";
  }
  return shown;
}

void AppendShown(std::string& out, TextView name, std::size_t maxCharacters) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < name.size(); ++i, ++characters) {
    if (characters == maxCharacters) {
      out += "…";
      return;
    }
    if (IsPlainAscii(name[i])) {
      // Most names are printable ASCII: a run of it is one copy.
      std::size_t run = PrintableAsciiRun(name.substr(i));
      run = std::min(run, maxCharacters - characters);
      const std::size_t at = out.size();
      out.resize(at + run);
      NarrowAscii(name.data() + i, run, out.data() + at);
      characters += run - 1;
      i += run - 1;
      continue;
    }
    const char16_t unit = name[i];
    if (unit < 0x80) {
      if (unit < 0x20 || unit == 0x7F) {
        AppendHex(out, unit);
      } else {
        out += static_cast<char>(unit);
      }
    } else if (unit >= 0xDC80 && unit <= 0xDCFF) {
      // A byte that is not UTF-8 keeps its value, unless a terminal that
      // takes bytes for Latin-1 would act on it as a control.
      const auto byte = static_cast<unsigned>(unit - 0xDC00);
      if (byte <= 0x9F) {
        AppendHex(out, byte);
      } else {
        out += static_cast<char>(byte);
      }
    } else if (unit <= 0x9F) {
      // C1 controls: some terminals act on them too.
      AppendHex(out, 0xC2);
      AppendHex(out, unit);
    } else if (IsHighSurrogate(unit) && i + 1 < name.size() && IsLowSurrogate(name[i + 1])) {
      AppendUtf8(out, PairedPoint(unit, name[i + 1]));
      ++i;
    } else if (IsSurrogate(unit)) {
      out += "\xEF\xBF\xBD";  // a unit that no byte string holds
    } else {
      AppendUtf8(out, unit);
    }
  }
}

std::string Shown(TextView name, std::size_t maxCharacters) {
  std::string shown;
  AppendShown(shown, name, maxCharacters);
  return shown;
}

std::string ShownPath(std::string_view path) {
  std::string shown;
  shown.reserve(path.size());
  for (const char byte : path) {
    const auto value = static_cast<unsigned char>(byte);
    if (value < 0x20 || value == 0x7F) {
      AppendHex(shown, value);
    } else {
      shown += byte;
    }
  }
  return shown;
}

std::string ShownArgument(std::string_view argument) {
  // A longer argument is cut: the message stays one readable line.
  constexpr std::size_t kShownArgumentCharacters = 200;
  return Shown(DecodeName(argument), kShownArgumentCharacters);
}

}  // namespace tesmar::cli
