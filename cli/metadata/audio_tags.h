// Audio tags (ID3v1, ID3v2, Vorbis comments, FLAC, MP4), read by TagLib.
#pragma once

#include <string_view>

#include "bounded_file.h"
#include "entry_metadata.h"

namespace tesmar::cli {

// Fills the audio tags of into with what the file holds, in UTF-8; leaves
// them missing when TagLib cannot read it. The file's type is told by its
// name's extension, else by its content.
void ReadAudioTags(BoundedFile& file, std::string_view name, EntryMetadata& into);

}  // namespace tesmar::cli
