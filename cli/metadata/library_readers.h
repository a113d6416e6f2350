// The readers that need exiv2 or TagLib, as a table of plain functions. The
// program finds the table in a module of its own, loaded only when an entry
// needs one of them; the tests and the fuzzer link the readers in. Both
// sides are built together, by the same compiler over the same standard
// library, so the functions take the program's own types; none throws.
#pragma once

#include <cstddef>
#include <string_view>

#include "bounded_file.h"
#include "entry_metadata.h"

namespace tesmar::cli {

struct LibraryReaders {
  // sizeof(LibraryReaders) as the module was built: a module of another
  // build of the program is not used.
  std::size_t tableSize = 0;
  // When a photo was taken, from its EXIF or XMP, by exiv2; false where it
  // holds no possible date, or exiv2 cannot read it.
  bool (*photoTaken)(BoundedFile& file, std::string_view name, ClockTime& taken) noexcept = nullptr;
  // The audio tags of the file, by TagLib; none where it cannot read it.
  void (*audioTags)(BoundedFile& file, std::string_view name, EntryMetadata& into) noexcept = nullptr;
};

// The readers linked into this binary: the module's own, or a test's.
const LibraryReaders& LinkedLibraryReaders();

// The module's one exported function, which gives its table.
inline constexpr const char* kLibraryReadersEntry = "tesmar_metadata_readers";
using LibraryReadersEntry = const LibraryReaders* (*)();

}  // namespace tesmar::cli
