/*
 * Loads the reader module with dlopen on the first call to Readers, finds the table with dlsym and
 * checks it. The result, or the failure, is cached for all later calls.
 */
#include "metadata_module.h"

#include <dlfcn.h>

#include "library_readers.h"

namespace tesmar::cli {
namespace {

std::string LoaderError(const char* fallback) {
  const char* text = ::dlerror();
  // dlerror can return null, so the fallback names the path or symbol that failed.
  return text != nullptr ? std::string(text) : std::string(fallback);
}

}  // namespace

const LibraryReaders* MetadataModule::Readers() {
  if (tried_) return readers_;
  // Set before any attempt, so every exit below counts as tried and a failed load is never
  // retried.
  tried_ = true;
  // Never unloaded: the libraries' own state lives until the program ends.
  void* module = ::dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    failure_ = LoaderError(path_.c_str());
    return nullptr;
  }
  const auto entry = reinterpret_cast<LibraryReadersEntry>(::dlsym(module, kLibraryReadersEntry));
  if (entry == nullptr) {
    failure_ = LoaderError(kLibraryReadersEntry);
    return nullptr;
  }
  const LibraryReaders* readers = entry();
  // A different tableSize means the table comes from another build; null function pointers are
  // refused too.
  if (readers == nullptr || readers->tableSize != sizeof(LibraryReaders) || readers->photoTaken == nullptr ||
      readers->audioTags == nullptr) {
    failure_ = path_;
    notOurs_ = true;
    return nullptr;
  }
  readers_ = readers;
  return readers_;
}

}  // namespace tesmar::cli
