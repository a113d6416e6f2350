// The date taken read straight from the EXIF of a JPEG or TIFF, in front of
// exiv2, which decodes every tag of a photo to give one of them.
#pragma once

#include <optional>
#include <span>

#include "entry_metadata.h"

namespace tesmar::cli {

// The first of DateTimeOriginal (in the Exif IFD, then in IFD0) and
// DateTimeDigitized that holds a possible date, from the bytes at the start
// of a JPEG (its first APP1 "Exif" segment) or TIFF. nullopt when there is
// none, or when anything there is not as it should be: the caller then asks
// exiv2, which also reads XMP and the other formats.
std::optional<ClockTime> ExifTakenInHead(std::span<const unsigned char> head);

}  // namespace tesmar::cli
