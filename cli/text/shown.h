// Names and paths as the command line's lines for people show them: one
// form, defined by the bytes, that can neither break a line nor send a
// sequence to the terminal, nor make one name look like another; and read
// back, it gives the bytes again.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "tesmar/text_rules.h"

namespace tesmar::cli {

// No limit on the characters shown.
inline constexpr std::size_t kEveryCharacter = static_cast<std::size_t>(-1);

// Whether the line puts the name between ': a ' in it is then escaped, so
// that the name's end stays plain.
enum class Quotes { Bare, Around };

// UTF-8 of a text; a unit that no byte string can hold shows as U+FFFD.
std::string Utf8(TextView text);

// The shown form of bytes, appended to out: '\' as "\\"; as \xHH (upper-case
// hex) each byte of a control character (C0, DEL, C1), of a bidirectional or
// invisible format character (U+200B-U+200F, U+202A-U+202E, U+2066-U+2069)
// and each byte that is not part of well-formed UTF-8; with Quotes::Around a
// ' as \x27; every other byte as it is. After maxCharacters characters (a
// byte that is not UTF-8 counts as one), "…": such a line is for reading only.
void AppendShownBytes(std::string& out, std::string_view bytes, Quotes quotes,
                      std::size_t maxCharacters = kEveryCharacter);

// Whether the shown form writes some byte of bytes as \xHH other than a '.
bool ShowsEscapedBytes(std::string_view bytes);

// The bytes that a shown form stands for: "\\" and "\xHH" (either case)
// undone, every other byte as it is; nullopt for any other '\'.
std::optional<std::string> ReadShown(std::string_view shown);

// A name (its UTF-8 bytes) in the shown form.
void AppendShown(std::string& out, TextView name, Quotes quotes, std::size_t maxCharacters = kEveryCharacter);
std::string Shown(TextView name, Quotes quotes, std::size_t maxCharacters = kEveryCharacter);

// A path in bytes in the shown form.
std::string ShownPath(std::string_view path, Quotes quotes = Quotes::Around);

// An argument or a value as typed, as messages quote it between ': in the
// shown form and cut short, so that a newline or an escape sequence typed
// by mistake stays visible and harmless.
std::string ShownArgument(std::string_view argument);

}  // namespace tesmar::cli
