/*
 * Makes and recognises temporary names: a prefix of the old name, a fixed tag, then eight
 * lowercase hex digits from a random number. The prefix is cut so that the whole fits the folder's
 * name limit, clamped to a range, and the cut never splits a UTF-8 sequence.
 */
#include "tesmar/temporary_name.h"

#include <algorithm>
#include <cstdio>

namespace tesmar {

namespace {

// A cut is moved back to the start of a UTF-8 sequence, by up to three
// bytes: a name shorter than this was never cut.
constexpr std::size_t kShortestCutName = kShortestTemporaryLimit - 3;

bool IsContinuationByte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

}  // namespace

std::string TemporaryNameOf(std::string_view oldName, long nameMax, std::uint32_t random) {
  // Clamping bounds the name even when NameMax reports no limit.
  const auto limit = static_cast<std::size_t>(std::clamp(nameMax, kShortestTemporaryLimit, kLongestTemporaryLimit));
  std::size_t keep = std::min(oldName.size(), limit - kTemporaryTagBytes);
  while (keep > 0 && keep < oldName.size() && IsContinuationByte(oldName[keep])) --keep;
  // Eight hex digits plus the terminating null; %08x pads, so the suffix is always eight digits.
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(random));
  std::string name(oldName.substr(0, keep));
  name.append(kTemporaryTag).append(digits);
  return name;
}

bool IsTemporaryNameOf(std::string_view name, std::string_view oldName) {
  if (name.size() < kTemporaryTagBytes) return false;
  const std::string_view head = name.substr(0, name.size() - kTemporaryTagBytes);
  const std::string_view tag = name.substr(head.size());
  if (tag.substr(0, kTemporaryTag.size()) != kTemporaryTag) return false;
  for (const char c : tag.substr(kTemporaryTag.size())) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  if (head == oldName) return true;
  // A shorter head counts only as a strict prefix of the old name, and only when the name is long
  // enough to have been cut.
  return head.size() < oldName.size() && oldName.substr(0, head.size()) == head && name.size() >= kShortestCutName;
}

}  // namespace tesmar
