/*
 * Finds the placeholders of an option's text, reads the text once into pieces, and later writes
 * each entry's text from those pieces. ForEachPlaceholder walks the text, steps over what PCRE2's
 * replacement syntax reads itself, and hands each placeholder that PlaceholderAt recognises to a
 * callback. NameTemplate::Read uses that walk to split the text into literal runs and
 * placeholders, and refuses bad widths and time formats. Append and FirstMissing then get each
 * value through ValueOf: times through FormattedTime in the C locale, tags through NameFitValue,
 * numbers through AppendDecimal. In replacement syntax, Append writes every value as escapes so
 * PCRE2 reads it literally.
 */
#include "placeholders.h"

#include <locale.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <ctime>

#include "format.h"
#include "language.h"
#include "tesmar/utf8.h"

namespace tesmar::cli {
namespace {

// This is also the largest width that WidthOf accepts, and the size of AppendDecimal's digit
// buffer.
constexpr int kWidestNumber = 20;  // the digits of the largest 64-bit number

bool IsDigit(char16_t unit) { return unit >= u'0' && unit <= u'9'; }
bool IsLetter(char16_t unit) { return unit >= u'a' && unit <= u'z'; }
// The escapes of a replacement that take a braced argument: \x{41},
// \o{101}, \N{U+41}.
bool TakesBraces(char16_t unit) { return unit == u'x' || unit == u'o' || unit == u'N'; }

struct NamedKind {
  std::u16string_view name;
  PlaceholderKind kind;
};
// KindNamed searches this table in order for an exact match of the lowercase name typed between
// the braces.
constexpr std::array<NamedKind, 9> kNamedKinds = {{
    {u"n", PlaceholderKind::Number},
    {u"taken", PlaceholderKind::Taken},
    {u"mtime", PlaceholderKind::Mtime},
    {u"artist", PlaceholderKind::Artist},
    {u"album", PlaceholderKind::Album},
    {u"title", PlaceholderKind::Title},
    {u"genre", PlaceholderKind::Genre},
    {u"track", PlaceholderKind::Track},
    {u"year", PlaceholderKind::Year},
}};

// An empty or unknown name matches nothing. Without numbering, "n" also gives nullopt, so "{n}"
// stays as literal text.
std::optional<PlaceholderKind> KindNamed(TextView name, bool numbering) {
  for (const NamedKind& named : kNamedKinds) {
    if (named.name == name) {
      if (named.kind == PlaceholderKind::Number && !numbering) return std::nullopt;
      return named.kind;
    }
  }
  return std::nullopt;
}

// A width of 1 to 20 digits' worth from text, or 0 when it is none.
int WidthOf(TextView text) {
  int width = 0;
  for (const char16_t unit : text) {
    // The check comes before the multiply, so a long run of digits stops at the third one and the
    // int never overflows: for "999", 99 is over 20 when the third 9 is read, so the result is 0.
    if (!IsDigit(unit) || width > kWidestNumber) return 0;
    width = width * 10 + (unit - u'0');
  }
  // The last digit can still push the width past 20: "21" gives 21, so the result is 0. An empty
  // text gives 0 as well.
  return width <= kWidestNumber ? width : 0;
}

// The placeholder that starts at text[at] ('{'), if any. Any other text in
// braces is no placeholder and stays as it is.
std::optional<FoundPlaceholder> PlaceholderAt(TextView text, std::size_t at, bool numbering) {
  const auto placeholder = [](std::size_t start, std::size_t length, PlaceholderKind kind) {
    FoundPlaceholder found;
    found.at = start;
    found.length = length;
    found.kind = kind;
    return found;
  };
  // "{{" is an escaped brace two units long, and it is checked before any name is read.
  if (at + 1 < text.size() && text[at + 1] == u'{') return placeholder(at, 2, PlaceholderKind::Brace);
  std::size_t end = at + 1;
  while (end < text.size() && IsLetter(text[end])) ++end;
  const std::optional<PlaceholderKind> kind = KindNamed(text.substr(at + 1, end - at - 1), numbering);
  // An unknown name, or a name that reaches the end of the text, leaves the "{" as literal text.
  if (!kind || end == text.size()) return std::nullopt;
  // "{taken}" gives a length of 7, from its "{" through its "}".
  if (text[end] == u'}') return placeholder(at, end + 1 - at, *kind);
  const bool takesWidth = *kind == PlaceholderKind::Number || *kind == PlaceholderKind::Track;
  const bool takesFormat = *kind == PlaceholderKind::Taken || *kind == PlaceholderKind::Mtime;
  // Only widths and formats take a ":", so "{artist:x}" stays literal text.
  if (text[end] != u':' || (!takesWidth && !takesFormat)) return std::nullopt;
  const std::size_t close = text.find(u'}', end + 1);
  // A format without its closing brace is no placeholder.
  if (takesFormat && close == TextView::npos) return std::nullopt;
  // Without a closing brace, which only a width kind reaches here, the placeholder runs to the end
  // of the text.
  FoundPlaceholder found = placeholder(at, (close == TextView::npos ? text.size() : close + 1) - at, *kind);
  const TextView argument = text.substr(end + 1, close == TextView::npos ? TextView::npos : close - end - 1);
  // "{n:}" and a "{track:3" that is never closed are both bad.
  if (close == TextView::npos || argument.empty()) {
    found.bad = true;
  } else if (takesWidth) {
    // "{n:3}" gives width 3. "{n:x}" and "{n:0}" give 0, which marks the placeholder bad.
    found.width = WidthOf(argument);
    found.bad = found.width == 0;
  } else {
    // format is a view into text, so it lives only as long as text does. Read converts it to UTF-8
    // right away.
    found.format = argument;
  }
  // "{n:" reads as far as a width can go: what follows stays as it is.
  if (found.bad && takesWidth) found.length = end + 1 - at;
  return found;
}

// The UTF-8 bytes of text; units that are not UTF-16 become U+FFFD.
std::string Utf8Of(TextView text) {
  // A high surrogate followed by a low one becomes one code point. Any other surrogate unit
  // becomes U+FFFD.
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t point = text[i];
    if (IsHighSurrogate(point) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      point = PairedPoint(point, text[++i]);
    } else if (IsSurrogate(point)) {
      point = 0xFFFD;
    }
    AppendUtf8(bytes, point);
  }
  return bytes;
}

// The units of number in decimal, at least width of them.
void AppendDecimal(Text& out, std::uint64_t number, int width) {
  // to_chars writes no terminator, and 20 chars hold every uint64 value.
  char digits[kWidestNumber];
  const std::to_chars_result written = std::to_chars(digits, digits + kWidestNumber, number);
  const auto length = static_cast<int>(written.ptr - digits);
  // Zeros pad up to width, and a width of 0 or one below the digit count adds none: 7 at width 3
  // gives "007", and 1234 at width 2 gives "1234".
  for (int k = length; k < width; ++k) out.push_back(u'0');
  for (int k = 0; k < length; ++k) out.push_back(static_cast<char16_t>(digits[k]));
}

void AppendUtf16(Text& out, std::string_view ascii) {
  // Each byte becomes one UTF-16 unit of the same value.
  for (const char c : ascii) out.push_back(static_cast<unsigned char>(c));
}

// The C locale, made once: names never follow the user's locale.
locale_t CLocale() {
  // A function-local static is made on the first call and shared by every later call.
  static const locale_t made = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return made;
}

// Appends value as escapes of the replacement syntax, one a character.
void AppendEscaped(Text& out, TextView value) {
  // Each code point becomes "\x{" plus its uppercase hex digits without leading zeros, then "}".
  // 'A' becomes "\x{41}", and U+1F600 from a surrogate pair becomes "\x{1F600}".
  constexpr char kHex[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < value.size(); ++i) {
    char32_t point = value[i];
    if (IsHighSurrogate(point) && i + 1 < value.size() && IsLowSurrogate(value[i + 1])) {
      point = PairedPoint(point, value[++i]);
    }
    out.append(u"\\x{");
    bool started = false;
    // Six nibbles, starting at bit 20, cover points up to 0x10FFFF. Because the shift-0 nibble is
    // always written, U+0000 gives "\x{0}".
    for (int shift = 20; shift >= 0; shift -= 4) {
      const unsigned digit = (point >> shift) & 0xF;
      if (digit == 0 && !started && shift != 0) continue;
      started = true;
      out.push_back(static_cast<char16_t>(kHex[digit]));
    }
    out.push_back(u'}');
  }
}

}  // namespace

// A "{" that starts no placeholder moves the scan on by one unit. A found placeholder moves it
// past its whole length, so nothing inside the placeholder is scanned again.
void ForEachPlaceholder(TextView text, bool replacementSyntax, bool numbering,
                        const std::function<bool(const FoundPlaceholder&)>& found) {
  // Set between \Q and \E. Inside a quote only "\E" is an escape; any other backslash falls
  // through and is scanned as an ordinary unit.
  bool quoted = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const char16_t unit = text[i];
    // A backslash as the last unit is no escape, and the checks below treat it as text.
    if (replacementSyntax && unit == u'\\' && i + 1 < text.size()) {
      const char16_t next = text[i + 1];
      if (quoted) {
        if (next == u'E') {
          quoted = false;
          i += 2;
          continue;
        }
      } else {
        if (next == u'Q') {
          quoted = true;
          i += 2;
          continue;
        }
        // Any other escape covers two units. For \x, \o or \N followed by "{", it runs through the
        // next "}", or to the end of the text when there is none. In "\x{41}{n}" the scan jumps to
        // index 6, where it finds {n}.
        std::size_t end = i + 2;
        if (TakesBraces(next) && end < text.size() && text[end] == u'{') {
          const std::size_t close = text.find(u'}', end);
          end = close == TextView::npos ? text.size() : close + 1;
        }
        i = end;
        continue;
      }
    }
    // "$$" and the "${" of a group are skipped as a pair, so in "${n}" the "{" is no placeholder.
    if (replacementSyntax && !quoted && unit == u'$' && i + 1 < text.size() &&
        (text[i + 1] == u'$' || text[i + 1] == u'{')) {
      i += 2;
      continue;
    }
    if (unit == u'{') {
      if (std::optional<FoundPlaceholder> placeholder = PlaceholderAt(text, i, numbering)) {
        placeholder->quoted = quoted;
        // The scan stops as soon as the callback returns false.
        if (!found(*placeholder)) return;
        i += placeholder->length;
        continue;
      }
    }
    ++i;
  }
}

// Bytes are checked one at a time. Literal bytes other than "/" and control characters pass,
// including bytes of 0x80 and above, and each "%" must be followed by a listed conversion.
std::string TimeFormatProblem(std::string_view format) {
  // Conversions that give neither "/" nor a control character in the C
  // locale, and that need nothing but the clock time.
  constexpr std::string_view kShown = "aAbBCdeFgGhHIjklmMpPrRSTuUVwWyY%";
  if (format.empty()) return Translated("it is empty");
  for (std::size_t i = 0; i < format.size(); ++i) {
    const auto byte = static_cast<unsigned char>(format[i]);
    if (byte == '/') return Translated("a name cannot hold '/'");
    if (byte < 0x20 || byte == 0x7F) return Translated("a name cannot hold a control character");
    if (byte != '%') continue;
    if (i + 1 == format.size()) return Translated("it ends in a lone '%'");
    const char conversion = format[++i];
    if (conversion == 'n' || conversion == 't') {
      return Format(Translated("%1 puts a control character in a name"), {std::string("%") + conversion});
    }
    // Flags, field widths and the E and O modifiers are not listed, so "%Ey" is refused as "%E".
    // "%%" passes.
    if (kShown.find(conversion) == std::string_view::npos) {
      return Format(Translated("%1 is not a conversion that a name can show"), {std::string("%") + conversion});
    }
  }
  return {};
}

std::string FormattedTime(const ClockTime& time, std::string_view format) {
  // Value-initialising sets tm_isdst and every other field to 0.
  std::tm shown{};
  shown.tm_year = time.year - 1900;
  shown.tm_mon = time.month - 1;
  shown.tm_mday = time.day;
  shown.tm_hour = time.hour;
  shown.tm_min = time.minute;
  shown.tm_sec = time.second;
  // The day of the week and of the year, by the calendar alone.
  std::tm calendar = shown;
  calendar.tm_hour = 12;
  calendar.tm_min = calendar.tm_sec = 0;
  if (timegm(&calendar) != static_cast<std::time_t>(-1)) {
    shown.tm_wday = calendar.tm_wday;
    shown.tm_yday = calendar.tm_yday;
  }
  // strftime_l needs a NUL-terminated format.
  const std::string terminated(format);
  // For a 6-byte format such as "%Y%m%d" the buffer holds 160 bytes. strftime_l returns 0 when the
  // result does not fit, and ValueOf then counts the value as missing.
  std::string out(64 + 16 * format.size(), '\0');
  const std::size_t written = strftime_l(out.data(), out.size(), terminated.c_str(), &shown, CLocale());
  out.resize(written);
  return out;
}

std::optional<Text> NameFitValue(std::string_view utf8) {
  std::u32string points;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(utf8.data());
  // At most 1 MiB of bytes is read, so the length fits U8_NEXT's int32 index.
  const auto length = static_cast<std::int32_t>(std::min<std::size_t>(utf8.size(), 1 << 20));
  for (std::int32_t i = 0; i < length;) {
    UChar32 point = 0;
    U8_NEXT(bytes, i, length, point);
    // U8_NEXT gives a negative point for an ill-formed sequence, and that sequence becomes "_".
    points.push_back(point < 0 ? U'_' : static_cast<char32_t>(point));
  }
  const auto isSpace = [](char32_t point) { return u_isUWhiteSpace(static_cast<UChar32>(point)) != 0; };
  const auto first = std::find_if_not(points.begin(), points.end(), isSpace);
  // The backward search is bounded by first, so it never passes it. An empty or all-space value
  // leaves first equal to last, which gives nullopt.
  const auto last = std::find_if_not(points.rbegin(), std::make_reverse_iterator(first), isSpace).base();
  if (first >= last) return std::nullopt;
  Text fit;
  for (auto point = first; point != last; ++point) {
    const auto type = static_cast<UCharCategory>(u_charType(static_cast<UChar32>(*point)));
    // "  Abba/\n" is trimmed to "Abba/" and becomes "Abba_".
    const bool lies = *point == U'/' || *point == 0 || type == U_CONTROL_CHAR || type == U_FORMAT_CHAR ||
                      type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR || type == U_SURROGATE;
    const char32_t kept = lies ? U'_' : *point;
    // Points above U+FFFF are written back as a surrogate pair.
    if (kept > 0xFFFF) {
      fit.push_back(static_cast<char16_t>(U16_LEAD(kept)));
      fit.push_back(static_cast<char16_t>(U16_TRAIL(kept)));
    } else {
      fit.push_back(static_cast<char16_t>(kept));
    }
  }
  return fit;
}

std::optional<NameTemplate> NameTemplate::Read(TextView text, std::string_view option, bool numbering,
                                               bool replacementSyntax, std::string& error) {
  // error must be empty on entry: Read returns nullopt whenever error is not empty afterwards.
  NameTemplate made;
  made.replacementSyntax_ = replacementSyntax;
  // copied is the end of the last placeholder taken. literal gathers the text since the last
  // piece.
  std::size_t copied = 0;
  Text literal;
  ForEachPlaceholder(text, replacementSyntax, numbering, [&](const FoundPlaceholder& found) {
    literal.append(text.substr(copied, found.at - copied));
    copied = found.at + found.length;
    const TextView typed = text.substr(found.at, found.length);
    if (found.kind == PlaceholderKind::Brace) {
      // "{{" adds "{" to the literal and makes no piece, so "a{{b" reads as a constant "a{b".
      literal.push_back(u'{');
      return true;
    }
    if (found.bad && found.kind == PlaceholderKind::Number) {
      error = Format(Translated("the width W of {n:W} in %1 must be a number from 1 to 20"), {option});
      return false;
    }
    if (found.bad && found.kind == PlaceholderKind::Track) {
      error = Format(Translated("the width W of {track:W} in %1 must be a number from 1 to 20"), {option});
      return false;
    }
    // literal is moved into the piece, and clear() then restores the moved-from text to a known
    // empty state for the next run.
    Piece piece{std::move(literal), found, Text(typed), {}};
    literal.clear();
    if (found.kind == PlaceholderKind::Taken || found.kind == PlaceholderKind::Mtime) {
      // "{taken}" gets the default format. "{taken:}" is bad and is refused as empty.
      piece.format = found.format.empty() && !found.bad ? std::string(kDefaultTimeFormat) : Utf8Of(found.format);
      const std::string problem = found.bad ? std::string(Translated("it is empty")) : TimeFormatProblem(piece.format);
      if (!problem.empty()) {
        error = Format(Translated("the FORMAT of %1 in %2 cannot make a name: %3"),
                       {Utf8Of(typed), option, problem});
        return false;
      }
    }
    made.showsNumber_ = made.showsNumber_ || found.kind == PlaceholderKind::Number;
    made.wanted_.taken = made.wanted_.taken || found.kind == PlaceholderKind::Taken;
    made.wanted_.mtime = made.wanted_.mtime || found.kind == PlaceholderKind::Mtime;
    // This relies on the enum order: every kind from Artist on is an audio tag.
    made.wanted_.audio = made.wanted_.audio || found.kind >= PlaceholderKind::Artist;
    made.pieces_.push_back(std::move(piece));
    return true;
  });
  if (!error.empty()) return std::nullopt;
  // The text after the last placeholder becomes constant_. With no placeholders, that is the whole
  // text with each "{{" made "{".
  literal.append(text.substr(copied));
  made.constant_ = std::move(literal);
  return made;
}

namespace {

// The value of a placeholder of the file's, made fit for a name; nullopt
// when the file gives none.
std::optional<Text> ValueOf(const FoundPlaceholder& placeholder, const std::string& format,
                            const EntryMetadata& metadata) {
  // A missing clock, or a result that strftime_l could not fit, counts as no value.
  const auto time = [&](const std::optional<ClockTime>& clock) -> std::optional<Text> {
    if (!clock) return std::nullopt;
    Text shown;
    AppendUtf16(shown, FormattedTime(*clock, format));
    if (shown.empty()) return std::nullopt;
    return shown;
  };
  const auto number = [&](const std::optional<std::uint32_t>& value, int width) -> std::optional<Text> {
    if (!value) return std::nullopt;
    Text shown;
    AppendDecimal(shown, *value, width);
    return shown;
  };
  switch (placeholder.kind) {
    case PlaceholderKind::Taken:
      return time(metadata.taken);
    case PlaceholderKind::Mtime:
      return time(metadata.mtime);
    case PlaceholderKind::Artist:
      return NameFitValue(metadata.artist);
    case PlaceholderKind::Album:
      return NameFitValue(metadata.album);
    case PlaceholderKind::Title:
      return NameFitValue(metadata.title);
    case PlaceholderKind::Genre:
      return NameFitValue(metadata.genre);
    case PlaceholderKind::Track:
      return number(metadata.track, placeholder.width);
    case PlaceholderKind::Year:
      // The year is written with as many digits as it needs.
      return number(metadata.year, 0);
    case PlaceholderKind::Brace:
    // Neither kind has a value from the file: a brace makes no piece, and the caller supplies the
    // number.
    case PlaceholderKind::Number:
      break;
  }
  return std::nullopt;
}

}  // namespace

TextView NameTemplate::FirstMissing(const EntryMetadata& metadata) const {
  for (const Piece& piece : pieces_) {
    // {n} is never missing, because Append gets the number as an argument.
    if (piece.placeholder.kind == PlaceholderKind::Number) continue;
    // Each value is formatted here, and Append formats it again.
    if (!ValueOf(piece.placeholder, piece.format, metadata)) return piece.typed;
  }
  return {};
}

void NameTemplate::Append(Text& out, std::uint64_t number, const EntryMetadata& metadata) const {
  Text value;
  for (const Piece& piece : pieces_) {
    out.append(piece.literal);
    // A missing value writes nothing, and the piece's literal is still written.
    value.clear();
    if (piece.placeholder.kind == PlaceholderKind::Number) {
      AppendDecimal(value, number, piece.placeholder.width);
    } else if (std::optional<Text> given = ValueOf(piece.placeholder, piece.format, metadata)) {
      value = std::move(*given);
    }
    if (!replacementSyntax_) {
      out.append(value);
    } else if (!piece.placeholder.quoted) {
      // Escapes: "$1" and a value's digits stay apart, and a value's "$"
      // or "\" is no syntax.
      AppendEscaped(out, value);
    } else if (value.find(u'\\') == Text::npos) {
      out.append(value);
    } else {
      // The quote is closed, the value escaped, and the quote reopened. Inside \Q, "a\b" becomes
      // "\E\x{61}\x{5C}\x{62}\Q".
      out.append(u"\\E");
      AppendEscaped(out, value);
      out.append(u"\\Q");
    }
  }
  out.append(constant_);
}

}  // namespace tesmar::cli
