// Messages as whole sentences with numbered places, so that a sentence can
// put its parts in any order: Format("cannot find '%1': %2", {name, why}).
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace tesmar::cli {

// sentence with each %1 to %9 replaced by that value; a % before anything
// else, or before a number past the values, stays as it is. The values are
// not looked at again.
std::string Format(std::string_view sentence, std::initializer_list<std::string_view> values);

}  // namespace tesmar::cli
