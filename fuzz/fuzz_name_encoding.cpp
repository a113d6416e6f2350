// Any byte string survives the way through UTF-16 and back; any text that
// can be written comes back from its bytes as the same bytes.
#include <string>

#include "fuzz_support.h"
#include "tesmar/name_encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tesmar;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const Text text = DecodeName(bytes);
  FUZZ_CHECK(text.size() <= bytes.size());
  const std::optional<std::string> back = EncodeName(text);
  FUZZ_CHECK(back && *back == bytes);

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
