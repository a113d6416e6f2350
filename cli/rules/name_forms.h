// A byte name in one of Unicode's canonical forms, for folders that take
// two forms of a name for one.
#pragma once

#include <string>
#include <string_view>

namespace tesmar::cli {

// bytes in NFD where decomposed, else in NFC. Each run of valid UTF-8 is
// put in that form on its own; bytes that are not UTF-8 stay where they
// are. Throws std::bad_alloc when ICU runs out of memory.
std::string NameInCanonicalForm(std::string_view bytes, bool decomposed);

}  // namespace tesmar::cli
