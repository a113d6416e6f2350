// Message maps: one table per class of entries (message, notification code,
// first and last control or command number, handler), chained to the table
// of the base class.
#pragma once

#include <windows.h>

#include <cstddef>
#include <type_traits>

namespace tesmar::ui {

class CommandTarget;

// Calls the bound member function; result receives what the message returns.
using Handler = void (*)(CommandTarget& target, WPARAM wParam, LPARAM lParam, LRESULT& result);

struct MessageEntry {
  UINT message;
  UINT code;     // WM_COMMAND only: the notification code
  UINT firstId;  // WM_COMMAND only: the control or command numbers
  UINT lastId;
  Handler handler;
};

struct MessageMap {
  const MessageMap* base;
  const MessageEntry* entries;
  std::size_t count;
};

// The first entry of map or of its bases that takes the message, or nullptr.
const MessageEntry* FindEntry(const MessageMap* map, UINT message, WPARAM wParam);

class CommandTarget {
 public:
  virtual ~CommandTarget() = default;
  virtual const MessageMap* GetMessageMap() const;

  // Runs the first matching handler of the maps; false when none matches.
  bool HandleByMap(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
};

namespace detail {
template <typename Method>
struct MethodTraits;
template <typename Class_, typename Result_, typename... Args>
struct MethodTraits<Result_ (Class_::*)(Args...)> {
  using Class = Class_;
  using Result = Result_;
  static constexpr std::size_t arity = sizeof...(Args);
};
}  // namespace detail

// Adapts a member function to a Handler. Handlers take nothing, or the
// message's two parameters (the first narrowed to 32 bits, as UINT).
template <auto Method>
void Bind(CommandTarget& target, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  using Traits = detail::MethodTraits<decltype(Method)>;
  auto& self = static_cast<typename Traits::Class&>(target);
  if constexpr (Traits::arity == 0) {
    if constexpr (std::is_void_v<typename Traits::Result>) {
      (self.*Method)();
    } else if constexpr (std::is_pointer_v<typename Traits::Result>) {
      result = reinterpret_cast<LRESULT>((self.*Method)());
    } else {
      result = static_cast<LRESULT>((self.*Method)());
    }
  } else {
    static_assert(Traits::arity == 2);
    (self.*Method)(static_cast<UINT>(wParam), lParam);
  }
}

template <std::size_t N>
constexpr MessageMap MakeMessageMap(const MessageMap* base, const MessageEntry (&entries)[N]) {
  return MessageMap{base, entries, N};
}

}  // namespace tesmar::ui
