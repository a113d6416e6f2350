// Names and paths as the command line's messages show them: UTF-8 that can
// neither break a line nor send a sequence to the terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "tesmar/text_rules.h"

namespace tesmar::cli {

// No limit on the characters shown.
inline constexpr std::size_t kEveryCharacter = static_cast<std::size_t>(-1);

// UTF-8 of a text; a unit that no byte string can hold shows as U+FFFD.
std::string Utf8(TextView text);

// A name as the output lines show it: control characters (C0, DEL and C1,
// as UTF-8 or as bytes that are not UTF-8) as \xHH, so that a name can
// neither break a line nor send a sequence to the terminal; every other
// byte as it is. After maxCharacters characters, "…".
std::string Shown(TextView name, std::size_t maxCharacters = kEveryCharacter);
// The same, appended to out.
void AppendShown(std::string& out, TextView name, std::size_t maxCharacters = kEveryCharacter);

// A path in bytes as messages show it: control bytes as \xHH.
std::string ShownPath(std::string_view path);

// An argument or a value as typed, as messages show it: escaped like a name
// and cut short, so that a newline or an escape sequence typed by mistake
// stays visible and harmless.
std::string ShownArgument(std::string_view argument);

}  // namespace tesmar::cli
