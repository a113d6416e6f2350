// Any byte string survives the way through UTF-16 and back; any text that
// can be written comes back from its bytes as the same bytes.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "tesmar/name.h"
#include "tesmar/name_encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tesmar;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const Text text = DecodeName(bytes);
  FUZZ_CHECK(text.size() <= bytes.size());
  const std::optional<std::string> back = EncodeName(text);
  FUZZ_CHECK(back && *back == bytes);

  // A name holds any text as it stands, in one form for one text.
  const std::vector<Text> pair = fuzz::Texts(data, size, 2);
  for (const Text& units : {text, pair[0], pair[1]}) {
    const Name name(units);
    FUZZ_CHECK(name.ToText() == units && name == units && name.size() == units.size());
    bool ascii = true;
    for (const char16_t unit : units) ascii = ascii && unit < 0x80;
    FUZZ_CHECK(name.IsAscii() == ascii);
    if (ascii) FUZZ_CHECK(Name::OfAsciiBytes(name.AsciiBytes()) == name);
  }
  FUZZ_CHECK((Name(pair[0]) == Name(pair[1])) == (pair[0] == pair[1]));
  if (pair[0] == pair[1]) FUZZ_CHECK(Name(pair[0]).HashedBytes() == Name(pair[1]).HashedBytes());

  // The same input read as code units: a writable text is one spelling of
  // its bytes, and those bytes decode to a text with the same bytes.
  for (const Text& units : fuzz::Texts(data, size, 1)) {
    if (const std::optional<std::string> written = EncodeName(units)) {
      const std::optional<std::string> again = EncodeName(DecodeName(*written));
      FUZZ_CHECK(again && *again == *written);
    }
  }
  return 0;
}
