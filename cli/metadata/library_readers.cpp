/*
 * Fills the LibraryReaders table with noexcept wrappers around PhotoTaken and ReadAudioTags, and
 * exports it under a C name that MetadataModule looks up.
 */
#include "library_readers.h"

#include <optional>

#include "audio_tags.h"
#include "photo_taken.h"

namespace tesmar::cli {
namespace {

bool PhotoTakenOf(BoundedFile& file, std::string_view name, ClockTime& taken) noexcept {
  const std::optional<ClockTime> found = PhotoTaken(file, name);
  // When nothing is found, taken is left unchanged.
  if (found) taken = *found;
  return found.has_value();
}

void AudioTagsOf(BoundedFile& file, std::string_view name, EntryMetadata& into) noexcept {
  ReadAudioTags(file, name, into);
}

}  // namespace

const LibraryReaders& LinkedLibraryReaders() {
  // Built once on first use. tableSize records this build's layout for the loader to compare.
  static const LibraryReaders readers{sizeof(LibraryReaders), &PhotoTakenOf, &AudioTagsOf};
  return readers;
}

}  // namespace tesmar::cli

// What the program looks up in the module by its name.
extern "C" __attribute__((visibility("default"))) const tesmar::cli::LibraryReaders* tesmar_metadata_readers() {
  // extern "C" keeps the name unmangled, so dlsym can find it under kLibraryReadersEntry.
  return &tesmar::cli::LinkedLibraryReaders();
}
