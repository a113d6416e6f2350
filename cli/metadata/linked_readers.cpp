// ReadEntryMetadata with the readers linked in, for the tests and the
// fuzzer: the program loads them from its module instead.
#include "entry_metadata.h"
#include "library_readers.h"

namespace tesmar::cli {
namespace {

class LinkedReaders final : public LibraryReadersSource {
 public:
  const LibraryReaders* Readers() override { return &LinkedLibraryReaders(); }
};

}  // namespace

EntryMetadata ReadEntryMetadata(int folderFd, std::string_view name, const MetadataWanted& wanted) {
  LinkedReaders linked;
  return ReadEntryMetadata(folderFd, name, wanted, linked);
}

}  // namespace tesmar::cli
