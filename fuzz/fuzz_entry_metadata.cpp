// Any bytes, under each of the names that choose how they are read, give an
// entry's metadata without a crash, a stall or a read past the budget; a
// date that comes back is a possible one.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "clock_time.h"
#include "entry_metadata.h"
#include "fuzz_support.h"

namespace {

// One folder for the run, made once and left in the temporary folder's
// care; the input is written under each name in turn.
int Folder() {
  static const int fd = [] {
    std::string pattern = "/tmp/tesmar-fuzz-XXXXXX";
    FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
    return ::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }();
  FUZZ_CHECK(fd >= 0);
  return fd;
}

void WriteEntry(int folder, const char* name, const std::uint8_t* data, std::size_t size) {
  const int fd = ::openat(folder, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  FUZZ_CHECK(fd >= 0);
  for (std::size_t done = 0; done < size;) {
    const ssize_t wrote = ::write(fd, data + done, size - done);
    FUZZ_CHECK(wrote > 0);
    done += static_cast<std::size_t>(wrote);
  }
  ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tesmar::cli;
  const int folder = Folder();
  WriteEntry(folder, "entry", data, size);
  // exiv2 and the movie boxes go by the content alone.
  const EntryMetadata taken = ReadEntryMetadata(folder, "entry", MetadataWanted{.taken = true, .mtime = true});
  FUZZ_CHECK(taken.miss == MetadataMiss::None && taken.mtime);
  if (taken.taken) FUZZ_CHECK(IsPossible(*taken.taken));
  // TagLib goes by the extension first: each of its readers in turn.
  const char* previous = "entry";
  for (const char* name : {"a.mp3", "a.flac", "a.ogg", "a.opus", "a.m4a"}) {
    FUZZ_CHECK(::renameat(folder, previous, folder, name) == 0);
    const EntryMetadata tags = ReadEntryMetadata(folder, name, MetadataWanted{.audio = true});
    FUZZ_CHECK(tags.miss == MetadataMiss::None && !tags.taken);
    previous = name;
  }
  ::unlinkat(folder, previous, 0);
  return 0;
}
