/*
 * Turns byte strings and names into a one-line shown form and reads it back. Runs of printable
 * ASCII are copied whole and a backslash is doubled. Each byte of a control, bidirectional or
 * invisible character, of malformed UTF-8, and of a quote under Quotes::Around becomes \xHH.
 * ReadShown undoes "\\" and "\xHH", so an uncut shown form gives the bytes back. A form cut short
 * with "…" does not.
 */
#include "shown.h"

#include <algorithm>

#include "tesmar/name_encoding.h"

namespace tesmar::cli {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

void AppendHex(std::string& out, unsigned char byte) {
  // Upper-case digits, high nibble first: byte 0xC3 is written as the four characters \xC3.
  const char hex[] = {'\\', 'x', kHexDigits[byte >> 4], kHexDigits[byte & 0xF]};
  out.append(hex, sizeof hex);
}

// Controls (C0, DEL, C1), and the format characters that reorder a line or
// take no room, with which one name can pass for another.
bool IsEscapedPoint(char32_t point) {
  return point < 0x20 || (point >= 0x7F && point <= 0x9F) || (point >= 0x200B && point <= 0x200F) ||
         (point >= 0x202A && point <= 0x202E) || (point >= 0x2066 && point <= 0x2069);
}

// One character of bytes: a well-formed UTF-8 sequence, or one byte that is
// not part of one; escaped when its bytes are shown as \xHH.
struct Character {
  std::size_t length;
  bool escaped;
};

Character CharacterAt(std::string_view bytes, std::size_t at) {
  const auto byte = static_cast<unsigned char>(bytes[at]);
  // An ASCII byte is always one character, and it is escaped only as a C0 control or DEL.
  if (byte < 0x80) return {1, byte < 0x20 || byte == 0x7F};
  char32_t point = 0;
  const std::size_t length = WellFormedSequence(bytes, at, point);
  // A byte that starts no well-formed sequence stands alone, so the bytes after it are looked at
  // again as characters of their own.
  if (length == 0) return {1, true};
  return {length, IsEscapedPoint(point)};
}

// Printable ASCII that shows as it stands.
bool IsPlainByte(char byte, Quotes quotes) {
  // A backslash is never plain, since it must be doubled; a quote is plain only with Quotes::Bare.
  return byte >= 0x20 && byte < 0x7F && byte != '\\' && (byte != '\'' || quotes == Quotes::Bare);
}

int HexValue(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  return -1;
}

}  // namespace

std::string Utf8(TextView text) {
  // When the whole text does not encode, each unit is encoded on its own, and one that fails
  // becomes the three UTF-8 bytes of U+FFFD.
  if (std::optional<std::string> bytes = EncodeName(text)) return std::move(*bytes);
  std::string shown;
  for (char16_t unit : text) {
    const std::optional<std::string> one = EncodeName(TextView(&unit, 1));
    shown += one ? *one : "\xEF\xBF\xBD";
  }
  return shown;
}

void AppendShownBytes(std::string& out, std::string_view bytes, Quotes quotes, std::size_t maxCharacters) {
  std::size_t characters = 0;
  std::size_t i = 0;
  while (i < bytes.size()) {
    // The limit is checked before each character, so "…" is added only when bytes remain after
    // maxCharacters characters.
    if (characters == maxCharacters) {
      out += "…";
      return;
    }
    // Most names are plain ASCII: a run of it is one copy.
    std::size_t run = 0;
    // The run is capped at the characters still allowed, so a long ASCII name is cut at exactly
    // maxCharacters.
    const std::size_t most = std::min(bytes.size() - i, maxCharacters - characters);
    while (run < most && IsPlainByte(bytes[i + run], quotes)) ++run;
    if (run != 0) {
      out.append(bytes.data() + i, run);
      i += run;
      characters += run;
      continue;
    }
    const Character character = CharacterAt(bytes, i);
    // A quote under Quotes::Around gets here because IsPlainByte refused it, and it is written as
    // \x27.
    if (character.escaped || (quotes == Quotes::Around && bytes[i] == '\'')) {
      for (std::size_t k = 0; k < character.length; ++k) AppendHex(out, static_cast<unsigned char>(bytes[i + k]));
    } else if (bytes[i] == '\\') {
      out += "\\\\";
    } else {
      out.append(bytes.data() + i, character.length);
    }
    i += character.length;
    // A multibyte character counts once: a two-byte é uses one of maxCharacters.
    ++characters;
  }
}

bool ShowsEscapedBytes(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    // The walk goes by character as AppendShownBytes does, but it ignores quotes, so a ' never
    // makes this true.
    const Character character = CharacterAt(bytes, i);
    if (character.escaped) return true;
    i += character.length;
  }
  return false;
}

std::optional<std::string> ReadShown(std::string_view shown) {
  std::string bytes;
  bytes.reserve(shown.size());
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] != '\\') {
      bytes += shown[i];
      continue;
    }
    if (i + 1 < shown.size() && shown[i + 1] == '\\') {
      bytes += '\\';
      ++i;
      continue;
    }
    // Any other backslash needs x and two hex digits after it. Text too short, a letter other than
    // x, or a bad digit gives nullopt.
    if (i + 3 >= shown.size()) return std::nullopt;
    const int high = shown[i + 1] == 'x' ? HexValue(shown[i + 2]) : -1;
    const int low = high < 0 ? -1 : HexValue(shown[i + 3]);
    if (low < 0) return std::nullopt;
    // For \x4a, high is 4 and low is 10, giving byte 74.
    bytes += static_cast<char>(high * 16 + low);
    i += 3;
  }
  return bytes;
}

void AppendShown(std::string& out, TextView name, Quotes quotes, std::size_t maxCharacters) {
  // The name becomes UTF-8 before it is shown, so a unit with no bytes shows as U+FFFD rather than
  // as escaped bytes.
  AppendShownBytes(out, Utf8(name), quotes, maxCharacters);
}

std::string Shown(TextView name, Quotes quotes, std::size_t maxCharacters) {
  std::string shown;
  AppendShown(shown, name, quotes, maxCharacters);
  return shown;
}

std::string ShownPath(std::string_view path, Quotes quotes) {
  std::string shown;
  shown.reserve(path.size());
  AppendShownBytes(shown, path, quotes);
  return shown;
}

std::string ShownArgument(std::string_view argument) {
  // A longer argument is cut: the message stays one readable line.
  constexpr std::size_t kShownArgumentCharacters = 200;
  std::string shown;
  // Quotes::Around escapes each ', so the quote that closes the argument in a message stays its
  // end.
  AppendShownBytes(shown, argument, Quotes::Around, kShownArgumentCharacters);
  return shown;
}

}  // namespace tesmar::cli
