/*
 * Finds a message handler by walking a chain of message maps, from a class's own map through its
 * base maps, and returns the first entry that matches.
 */
#include "tesmar/ui/message_map.h"

namespace tesmar::ui {

namespace {
const MessageMap kNoEntries{nullptr, nullptr, 0};
}  // namespace

const MessageEntry* FindEntry(const MessageMap* map, UINT message, WPARAM wParam) {
  for (; map != nullptr; map = map->base) {
    for (std::size_t i = 0; i < map->count; ++i) {
      const MessageEntry& entry = map->entries[i];
      if (entry.message != message) continue;
      if (message == WM_COMMAND) {
        const UINT id = LOWORD(wParam);
        // WM_COMMAND entries also need a matching notification code and a control id from firstId
        // to lastId inclusive; other messages match by message alone.
        if (entry.code != HIWORD(wParam) || id < entry.firstId || id > entry.lastId) continue;
      }
      return &entry;
    }
  }
  return nullptr;
}

const MessageMap* CommandTarget::GetMessageMap() const { return &kNoEntries; }

bool CommandTarget::HandleByMap(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  const MessageEntry* entry = FindEntry(GetMessageMap(), message, wParam);
  if (entry == nullptr) return false;
  entry->handler(*this, wParam, lParam, result);
  return true;
}

}  // namespace tesmar::ui
