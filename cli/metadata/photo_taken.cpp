#include "photo_taken.h"

#include <exiv2/exiv2.hpp>
#include <exiv2/webpimage.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "clock_time.h"

// exiv2 0.27 hands its objects over in std::auto_ptr.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace tesmar::cli {
namespace {

// exiv2's reads, seeks and maps, all through one BoundedFile; it cannot
// write. A map is a copy of the whole file, so only a file within what is
// left of the budget can be mapped.
class BoundedExiv2Io final : public Exiv2::BasicIo {
 public:
  BoundedExiv2Io(BoundedFile& file, std::string_view name) : file_(file), name_(name) {}

  int open() override { return 0; }
  int close() override { return munmap(); }
  long write(const Exiv2::byte*, long) override { return 0; }
  long write(Exiv2::BasicIo&) override { return 0; }
  int putb(Exiv2::byte) override { return EOF; }
  void transfer(Exiv2::BasicIo&) override { throw Exiv2::Error(Exiv2::kerFunctionNotSupported, "transfer"); }

  Exiv2::DataBuf read(long count) override {
    if (count <= 0) return Exiv2::DataBuf();
    std::vector<Exiv2::byte> bytes(file_.Readable(file_.position(), static_cast<std::size_t>(count)));
    const long got = read(bytes.data(), static_cast<long>(bytes.size()));
    eof_ = got < count;
    return got == 0 ? Exiv2::DataBuf() : Exiv2::DataBuf(bytes.data(), got);
  }
  long read(Exiv2::byte* into, long count) override {
    if (count <= 0) return 0;
    const auto got = static_cast<long>(file_.Read(into, static_cast<std::size_t>(count)));
    eof_ = got < count;
    return got;
  }
  int getb() override {
    Exiv2::byte byte = 0;
    return read(&byte, 1) == 1 ? byte : EOF;
  }
  int seek(long offset, Position from) override {
    long base = 0;
    if (from == cur) base = static_cast<long>(file_.position());
    if (from == end) base = static_cast<long>(file_.size());
    long target = 0;
    if (__builtin_add_overflow(base, offset, &target) || target < 0 || static_cast<std::uint64_t>(target) > file_.size()) return 1;
    file_.Seek(static_cast<std::uint64_t>(target));
    eof_ = false;
    return 0;
  }
  Exiv2::byte* mmap(bool writable) override {
    if (writable || file_.Readable(0, file_.size()) != file_.size()) {
      throw Exiv2::Error(Exiv2::kerCallFailed, name_, "mmap", "past the read budget");
    }
    mapped_.assign(std::max<std::size_t>(file_.size(), 1), 0);
    if (file_.ReadAt(0, mapped_.data(), file_.size()) != file_.size()) {
      throw Exiv2::Error(Exiv2::kerCallFailed, name_, "mmap", "short read");
    }
    return mapped_.data();
  }
  int munmap() override {
    std::vector<Exiv2::byte>().swap(mapped_);
    return 0;
  }
  long tell() const override { return static_cast<long>(file_.position()); }
  size_t size() const override { return static_cast<size_t>(file_.size()); }
  bool isopen() const override { return true; }
  int error() const override { return 0; }
  bool eof() const override { return eof_; }
  std::string path() const override { return name_; }

 private:
  BoundedFile& file_;
  std::string name_;
  std::vector<Exiv2::byte> mapped_;
  bool eof_ = false;
};

// Once for the process: exiv2 prints nothing, and reads HEIF where built.
void PrepareExiv2() {
  static std::once_flag once;
  std::call_once(once, [] {
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::LogMsg::setHandler(nullptr);
#ifdef EXV_ENABLE_BMFF
    Exiv2::enableBMFF(true);
#endif
    Exiv2::XmpParser::initialize();
  });
}

// The photo formats: never exiv2's readers of videos (ASF, AVI, Matroska,
// QuickTime), which trust the sizes a file claims, nor of formats that hold
// no date.
bool IsPhotoType(int type) {
  namespace t = Exiv2::ImageType;
  for (const int photo : {t::jpeg, t::exv, t::cr2, t::crw, t::tiff, t::mrw, t::orf, t::raf, t::rw2, t::png, t::webp,
                          t::bmff, t::jp2, t::psd, t::pgf, t::xmp}) {
    if (type == photo) return true;
  }
  return false;
}

std::optional<ClockTime> ExifTime(const Exiv2::ExifData& exif, const char* key) {
  const auto found = exif.findKey(Exiv2::ExifKey(key));
  if (found == exif.end()) return std::nullopt;
  return ParseWrittenTime(found->toString());
}

std::optional<ClockTime> XmpTime(const Exiv2::XmpData& xmp, const char* key) {
  const auto found = xmp.findKey(Exiv2::XmpKey(key));
  if (found == xmp.end()) return std::nullopt;
  return ParseWrittenTime(found->toString());
}

std::optional<ClockTime> TakenOfImage(Exiv2::Image& image) {
  const Exiv2::ExifData& exif = image.exifData();
  for (const char* key : {"Exif.Photo.DateTimeOriginal", "Exif.Image.DateTimeOriginal", "Exif.Photo.DateTimeDigitized"}) {
    if (std::optional<ClockTime> time = ExifTime(exif, key)) return time;
  }
  const Exiv2::XmpData& xmp = image.xmpData();
  for (const char* key : {"Xmp.exif.DateTimeOriginal", "Xmp.xmp.CreateDate", "Xmp.photoshop.DateCreated"}) {
    if (std::optional<ClockTime> time = XmpTime(xmp, key)) return time;
  }
  return std::nullopt;
}

}  // namespace

std::optional<ClockTime> PhotoTaken(BoundedFile& file, std::string_view name) {
  try {
    PrepareExiv2();
    Exiv2::BasicIo::AutoPtr io(new BoundedExiv2Io(file, name));
    if (!IsPhotoType(Exiv2::ImageFactory::getType(*io))) return std::nullopt;
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(io);
    if (image.get() == nullptr) return std::nullopt;
    image->readMetadata();
    return TakenOfImage(*image);
  } catch (...) {
    // exiv2's own errors, the XMP toolkit's, and running out of memory:
    // a file it cannot read has no date.
    return std::nullopt;
  }
}

}  // namespace tesmar::cli
