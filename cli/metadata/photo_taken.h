// When a photo was taken, from its EXIF or XMP, by exiv2: for what our own
// reader of the EXIF of a JPEG or TIFF finds no date in.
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
