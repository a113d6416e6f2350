// Names as --json writes them.
#pragma once

#include <string>
#include <string_view>

#include "tesmar/text_rules.h"

namespace tesmar::cli {

// A name for --json: UTF-8, with U+FFFD in place of each byte that is not
// UTF-8 and each unit that no byte string holds. exact: nothing replaced.
std::string JsonName(TextView name, bool& exact);

// Bytes as lower-case hexadecimal digits, two a byte: a name's own bytes
// beside a JsonName that is not exact.
std::string Hex(std::string_view bytes);

}  // namespace tesmar::cli
