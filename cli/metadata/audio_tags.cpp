/*
 * Reads tags with TagLib without giving it a path: every read TagLib makes goes through a
 * read-only stream over a BoundedFile, so it stays within that file's budget. ReadAudioTags
 * silences TagLib's debug messages once per process, opens a FileRef over the stream, and copies
 * the four text fields and the nonzero numbers; any exception clears all six.
 */
#include "audio_tags.h"

#include <taglib/fileref.h>
#include <taglib/tag.h>
#include <taglib/tdebuglistener.h>
#include <taglib/tiostream.h>

#include <mutex>
#include <string>

namespace tesmar::cli {
namespace {

// TagLib's reads and seeks, all through one BoundedFile; it cannot write.
class BoundedTagStream final : public TagLib::IOStream {
 public:
  BoundedTagStream(BoundedFile& file, std::string_view name) : file_(file), name_(name) {}

  TagLib::FileName name() const override { return name_.c_str(); }
  TagLib::ByteVector readBlock(unsigned long length) override {
    // Asks Readable how much can be had from the current position, then shrinks to what Read gave:
    // 4096 asked at 100 of a 1000-byte file gives 900.
    TagLib::ByteVector bytes(static_cast<unsigned int>(file_.Readable(file_.position(), length)), '\0');
    bytes.resize(static_cast<unsigned int>(file_.Read(bytes.data(), bytes.size())));
    return bytes;
  }
  void writeBlock(const TagLib::ByteVector&) override {}
  void insert(const TagLib::ByteVector&, unsigned long, unsigned long) override {}
  void removeBlock(unsigned long, unsigned long) override {}
  bool readOnly() const override { return true; }
  bool isOpen() const override { return true; }
  // A target that overflows or falls below 0 leaves the position where it was.
  void seek(long offset, Position from) override {
    long base = 0;
    if (from == Current) base = static_cast<long>(file_.position());
    if (from == End) base = static_cast<long>(file_.size());
    long target = 0;
    if (__builtin_add_overflow(base, offset, &target) || target < 0) return;
    file_.Seek(static_cast<std::uint64_t>(target));
  }
  long tell() const override { return static_cast<long>(file_.position()); }
  long length() override { return static_cast<long>(file_.size()); }
  void truncate(long) override {}

 private:
  BoundedFile& file_;
  std::string name_;
};

class SilentDebugListener final : public TagLib::DebugListener {
 public:
  void printMessage(const TagLib::String&) override {}
};

void PrepareTagLib() {
  static std::once_flag once;
  static SilentDebugListener silent;
  // call_once sets the process-wide listener once, even with callers on several threads; the
  // listener is static, so it outlives every read.
  std::call_once(once, [] { TagLib::setDebugListener(&silent); });
}

std::string Utf8(const TagLib::String& text) { return text.to8Bit(true); }

}  // namespace

void ReadAudioTags(BoundedFile& file, std::string_view name, EntryMetadata& into) {
  try {
    PrepareTagLib();
    BoundedTagStream stream(file, name);
    // false: no audio properties are read, only tags.
    const TagLib::FileRef ref(&stream, false);
    const TagLib::Tag* tag = ref.isNull() ? nullptr : ref.tag();
    if (tag == nullptr) return;
    into.artist = Utf8(tag->artist());
    into.album = Utf8(tag->album());
    into.title = Utf8(tag->title());
    into.genre = Utf8(tag->genre());
    // TagLib gives 0 for a missing track or year, which then stays unset.
    if (tag->track() != 0) into.track = tag->track();
    if (tag->year() != 0) into.year = tag->year();
  } catch (...) {
    // Running out of memory, or anything else TagLib lets through: no tags.
    into.artist.clear();
    into.album.clear();
    into.title.clear();
    into.genre.clear();
    into.track.reset();
    into.year.reset();
  }
}

}  // namespace tesmar::cli
