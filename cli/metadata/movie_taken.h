// When an MP4 or QuickTime movie was taken, from its own boxes: the
// com.apple.quicktime.creationdate item, else the movie header's creation
// time.
#pragma once

#include <optional>

#include "bounded_file.h"
#include "entry_metadata.h"

namespace tesmar::cli {

// Whether the file begins as an ISO base media file (ftyp, moov, mdat...).
bool LooksLikeMovie(BoundedFile& file);

// The creation date item's clock time as written (it carries its own
// offset), else the movie header's UTC time in the local time zone.
std::optional<ClockTime> MovieTaken(BoundedFile& file);

}  // namespace tesmar::cli
