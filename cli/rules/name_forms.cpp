#include "name_forms.h"

#include <optional>

#include "tesmar/name_encoding.h"
#include "unicode_form.h"

namespace tesmar::cli {

std::string NameInCanonicalForm(std::string_view bytes, bool decomposed) {
  // The name encoding gives each byte that is not UTF-8 as a unit that the
  // normaliser leaves where it is; the way back gives the same byte again.
  Text text = DecodeName(bytes);
  NormalizeUnicodeForm(text, decomposed ? UnicodeForm::Nfd : UnicodeForm::Nfc);
  std::optional<std::string> formed = EncodeName(text);
  return formed ? std::move(*formed) : std::string(bytes);
}

}  // namespace tesmar::cli
