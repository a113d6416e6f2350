// The module that holds the readers needing exiv2 and TagLib, loaded the
// first time an entry needs one of them: a run that asks for no such value
// never maps those libraries.
#pragma once

#include <string>

#include "entry_metadata.h"

namespace tesmar::cli {

class MetadataModule final : public LibraryReadersSource {
 public:
  // path: the module's file, as the program's own place tells it; never
  // chosen by the environment or the working directory.
  explicit MetadataModule(std::string path) : path_(std::move(path)) {}

  // Loads the module the first time; null when it cannot be loaded, and
  // from then on.
  const LibraryReaders* Readers() override;

  bool Tried() const { return tried_; }
  const std::string& path() const { return path_; }
  // Empty, or why the module cannot be used: the dynamic loader's text, or
  // (NotOurs) that its table is not this build's.
  const std::string& Failure() const { return failure_; }
  bool NotOurs() const { return notOurs_; }

 private:
  std::string path_;
  bool tried_ = false;
  const LibraryReaders* readers_ = nullptr;
  std::string failure_;
  bool notOurs_ = false;
};

}  // namespace tesmar::cli
