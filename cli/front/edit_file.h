// The text in which the user edits the new names of a run's entries: one
// line per entry, "NUMBER<TAB>NEW", written and read back by one rule, so
// that every name comes back exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tesmar/text_rules.h"

namespace tesmar::cli {

// One entry as the editor shows it: its name now, and the name offered;
// and its id in the folder's listing (0: not known), to find it again.
struct EditEntry {
  Text oldName;
  Text newName;
  std::uint64_t entryId = 0;
};

// The entries of one folder, in their order; label names the folder in the
// comment above them ("photos/"; empty for the folder the run works in),
// and identity tells it apart from every other folder (its device and
// inode), for the fingerprint.
struct EditFolder {
  Text label;
  std::vector<EditEntry> entries;
  std::string identity;
};

// A name's bytes as a line of the text holds them: the shown form (\\ and
// \xHH), with a space at the end as \x20, since editors strip it.
std::string EditLineName(std::string_view bytes);

// The bytes a line's NEW stands for; nullopt for a bad escape.
std::optional<std::string> ReadEditLineName(std::string_view written);

// What ties a text to its entries: a digest of every folder's label and
// identity and every old name, in order. A kept text is used again only with the same.
std::string EditFingerprint(const std::vector<EditFolder>& folders);

// The fingerprint a text records in its comments; nullopt where it has none.
std::optional<std::string> FingerprintIn(std::string_view text);

// The whole text: the comments that say how to edit it, the fingerprint,
// then each entry numbered from 1 across the folders, with "#NUMBER<TAB>OLD"
// above each line whose NEW differs and a comment naming each folder where
// there are several.
std::string WriteEditText(const std::vector<EditFolder>& folders);

// A line of the text that cannot be used: its number (from 1) and why.
struct BadEditLine {
  std::size_t line = 0;
  std::string reason;
};

// The text read back: the new name (bytes) of each numbered entry, by its
// number less one, nullopt where no line gives one; and every bad line.
struct EditedNames {
  std::vector<std::optional<std::string>> newNames;
  std::vector<BadEditLine> bad;
};

// Reads text back for entryCount entries.
EditedNames ReadEditText(std::string_view text, std::size_t entryCount);

}  // namespace tesmar::cli
