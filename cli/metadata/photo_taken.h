// When a photo was taken, from its EXIF or XMP: the EXIF of a JPEG or TIFF
// by our own reader where it can, else exiv2.
#pragma once

#include <optional>
#include <string_view>

#include "bounded_file.h"
#include "entry_metadata.h"

namespace tesmar::cli {

// The first of EXIF DateTimeOriginal, EXIF DateTimeDigitized, XMP
// exif:DateTimeOriginal, XMP xmp:CreateDate and XMP photoshop:DateCreated
// that holds a possible date, as written. nullopt also when exiv2 cannot
// read the file.
std::optional<ClockTime> PhotoTaken(BoundedFile& file, std::string_view name);

}  // namespace tesmar::cli
