// The placeholders of --prefix, --suffix and --replace: {n} of --number,
// and the values an entry's file gives ({taken}, {mtime}, audio tags).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "entry_metadata.h"
#include "tesmar/text_rules.h"

namespace tesmar::cli {

enum class PlaceholderKind : std::uint8_t {
  Brace,   // "{{": a literal "{"
  Number,  // {n} {n:W}, only with --number
  Taken,   // {taken} {taken:FORMAT}
  Mtime,   // {mtime} {mtime:FORMAT}
  Artist,
  Album,
  Title,
  Genre,
  Track,  // {track} {track:W}
  Year,
};

// One placeholder as a text holds it.
struct FoundPlaceholder {
  std::size_t at = 0;
  std::size_t length = 0;
  PlaceholderKind kind = PlaceholderKind::Brace;
  int width = 0;      // Number and Track: at least this many digits; 0: as many as needed
  TextView format;    // Taken and Mtime: empty for the default
  bool quoted = false;  // within \Q...\E of a replacement: the value as it is
  bool bad = false;     // a width or a format that cannot be used
};

// Calls found(const FoundPlaceholder&) with each placeholder of text, in
// order, until it returns false. {n} is one only where numbering. In a
// replacement of PCRE2's extended syntax, what PCRE2 reads itself is
// stepped over: escapes ("\x{41}" whole), "$$" and the "${" of a group;
// within \Q...\E every unit is literal, and a placeholder there is quoted.
void ForEachPlaceholder(TextView text, bool replacementSyntax, bool numbering,
                        const std::function<bool(const FoundPlaceholder&)>& found);

// The default FORMAT of {taken} and {mtime}.
inline constexpr std::string_view kDefaultTimeFormat = "%Y%m%d_%H%M%S";

// Empty, or why FORMAT (a strftime format) cannot make a part of a name:
// it could give a control character or "/", or no known conversion.
std::string TimeFormatProblem(std::string_view format);

// time as FORMAT shows it in the C locale, whatever the user's locale.
// format must have passed TimeFormatProblem.
std::string FormattedTime(const ClockTime& time, std::string_view format);

// A value from a file made fit for a name: white space at its ends
// trimmed, "/", NUL, control characters and invisible or bidirectional
// format characters (and bytes that are not UTF-8) turned into "_".
// nullopt when nothing is left.
std::optional<Text> NameFitValue(std::string_view utf8);

// A text of one option read into its pieces once, so that each entry's
// text is made from them without reading it again.
class NameTemplate {
 public:
  // Reads text, the value of option. On a bad width or format returns
  // nullopt and sets error to a text for after "tesmar: ".
  static std::optional<NameTemplate> Read(TextView text, std::string_view option, bool numbering,
                                          bool replacementSyntax, std::string& error);

  // Whether the text is the same for every entry: then Constant() is it.
  bool IsConstant() const { return pieces_.empty(); }
  const Text& Constant() const { return constant_; }
  bool ShowsNumber() const { return showsNumber_; }
  const MetadataWanted& Wanted() const { return wanted_; }

  // The first placeholder (as typed) whose value metadata lacks; empty
  // when none does.
  TextView FirstMissing(const EntryMetadata& metadata) const;

  // Appends the text for one entry: number for {n}, metadata for the
  // rest (a missing value gives nothing). In replacement syntax every
  // value is written as escapes, so that PCRE2 takes it literally.
  void Append(Text& out, std::uint64_t number, const EntryMetadata& metadata) const;

 private:
  struct Piece {
    Text literal;  // what stands before the placeholder, braces unescaped
    FoundPlaceholder placeholder;
    Text typed;          // the placeholder as typed
    std::string format;  // Taken and Mtime
  };
  std::vector<Piece> pieces_;
  Text constant_;  // what follows the last placeholder; the whole text without any
  bool replacementSyntax_ = false;
  bool showsNumber_ = false;
  MetadataWanted wanted_;
};

}  // namespace tesmar::cli
