// An entry name as the engine holds it: the same UTF-16 text, stored
// compactly. A name whose units are all ASCII (nearly every name) is held
// as its bytes, one a unit, and up to kInlineUnits of them inside the
// object itself; any other name is held in one block of its own. A folder
// of 100,000 names then costs 100,000 small objects, not 100,000 strings
// and their blocks, and an ASCII name is already the bytes that a byte file
// system and a byte output want. What a run asks of every name more than
// once (may it hold a separator, will it print as it is) is found out once,
// when the name is made.
#pragma once

#include <cstddef>
#include <cstring>
#include <iosfwd>
#include <string>
#include <string_view>

#include "tesmar/text_rules.h"

namespace tesmar {

class Name {
 public:
  static constexpr std::size_t kInlineUnits = 21;

  Name() noexcept { MakeEmpty(); }
  // A text is a name: implicit, as every text the engine is given is one.
  Name(TextView text);  // NOLINT(google-explicit-constructor)
  Name(const Text& text) : Name(TextView(text)) {}  // NOLINT(google-explicit-constructor)
  Name(const char16_t* text) : Name(TextView(text)) {}  // NOLINT(google-explicit-constructor)
  // The name whose units are bytes, every one of them below 0x80.
  static Name OfAsciiBytes(std::string_view bytes);

  Name(const Name& other);
  Name(Name&& other) noexcept {
    std::memcpy(raw_, other.raw_, sizeof raw_);
    other.MakeEmpty();
  }
  Name& operator=(const Name& other);
  Name& operator=(Name&& other) noexcept;
  ~Name() {
    if (OnHeap()) Free();
  }

  // In UTF-16 code units.
  std::size_t size() const noexcept { return OnHeap() ? HeapSize() : raw_[kTag]; }
  bool empty() const noexcept { return size() == 0; }

  // Whether every unit is ASCII: the name is then held as its bytes.
  bool IsAscii() const noexcept { return (raw_[kTag] & kWide) == 0; }
  // The units as bytes, followed by a NUL; only where IsAscii().
  std::string_view AsciiBytes() const noexcept {
    return OnHeap() ? std::string_view(static_cast<const char*>(HeapData()), HeapSize())
                    : std::string_view(reinterpret_cast<const char*>(raw_), raw_[kTag]);
  }
  // The units; only where !IsAscii().
  TextView WideUnits() const noexcept { return TextView(static_cast<const char16_t*>(HeapData()), HeapSize()); }

  // The units as one view: of the name itself where it holds them as units,
  // else widened into scratch (whose memory is reused from call to call).
  TextView View(Text& scratch) const;
  Text ToText() const;
  void AppendTo(Text& out) const;

  // The unit at position < size().
  char16_t operator[](std::size_t position) const noexcept {
    return IsAscii() ? static_cast<unsigned char>(AsciiBytes()[position]) : WideUnits()[position];
  }

  // Whether the name holds '/' or '\\', or the unit U+0000, which ends a
  // name on every platform: the units that may keep it from naming an
  // entry.
  bool HoldsSlashOrNul() const noexcept { return (raw_[kFlags] & kSlashOrNul) != 0; }
  // Whether the name holds U+0000; looked for only where the name may.
  bool HoldsNul() const noexcept { return HoldsSlashOrNul() && FindsNul(); }
  // Whether the name is printable ASCII throughout, U+0020 to U+007E.
  bool IsPrintableAscii() const noexcept { return (raw_[kFlags] & kPrintable) != 0; }
  // The same, and without '/' or '\\': one test of the flags.
  bool IsPrintableAsciiWithoutSeparator() const noexcept {
    return (raw_[kFlags] & (kPrintable | kSlashOrNul)) == kPrintable;
  }

  // The same text: a text has one form, so the stored bytes decide. A name
  // held in the object is zero after its bytes and its tag tells its
  // length: the whole object is compared at once.
  friend bool operator==(const Name& one, const Name& other) noexcept {
    if (!one.OnHeap() || !other.OnHeap()) return std::memcmp(one.raw_, other.raw_, sizeof one.raw_) == 0;
    if (one.raw_[kTag] != other.raw_[kTag]) return false;
    const std::size_t size = one.HeapSize();
    return size == other.HeapSize() &&
           std::memcmp(one.HeapData(), other.HeapData(), size * (one.IsAscii() ? 1 : 2)) == 0;
  }
  // Hidden friends: found only where a name takes part, so that texts
  // still compare as texts.
  friend bool operator==(const Name& name, TextView text) noexcept { return name.Equals(text); }
  friend bool operator==(const Name& name, const Text& text) noexcept { return name.Equals(text); }
  friend bool operator==(const Name& name, const char16_t* text) noexcept { return name.Equals(text); }

  // For test failure messages: the name's units in UTF-8.
  friend std::ostream& operator<<(std::ostream& out, const Name& name) { return name.PrintUtf8(out); }
  friend void PrintTo(const Name& name, std::ostream* out) { name.PrintUtf8(*out); }

  // Bytes that equal names share: a name held in the object is the whole
  // object; any other, the bytes or the units of its block.
  std::string_view HashedBytes() const noexcept {
    if (!OnHeap()) return std::string_view(reinterpret_cast<const char*>(raw_), sizeof raw_);
    return std::string_view(static_cast<const char*>(HeapData()), HeapSize() * (IsAscii() ? 1 : 2));
  }  // The name as one text that equal names share and no other name has:
  // its form, then HashedBytes. For sets of names.
  std::string KeyText() const {
    std::string text(1, IsAscii() ? 'a' : 'w');
    text += HashedBytes();
    return text;
  }


 private:
  // raw_[kTag]: below kHeap, the length of an ASCII name held in raw_
  // (zero bytes after it); else kHeap, with kWide for a name of UTF-16
  // units, the block's address and the name's length in raw_. raw_[kFlags]:
  // what the units are, for any name.
  static constexpr std::size_t kTag = 23;
  static constexpr std::size_t kFlags = 22;
  static constexpr unsigned char kHeap = 0x80;
  static constexpr unsigned char kWide = 0x40;
  static constexpr unsigned char kPrintable = 1;
  static constexpr unsigned char kSlashOrNul = 2;
  static_assert(kInlineUnits < kFlags && kInlineUnits < kHeap);

  bool OnHeap() const noexcept { return (raw_[kTag] & kHeap) != 0; }
  const void* HeapData() const noexcept {
    const void* data;
    std::memcpy(&data, raw_, sizeof data);
    return data;
  }
  std::size_t HeapSize() const noexcept {
    std::size_t size;
    std::memcpy(&size, raw_ + sizeof(void*), sizeof size);
    return size;
  }
  void SetHeap(void* data, std::size_t size, bool wide) noexcept {
    std::memcpy(raw_, &data, sizeof data);
    std::memcpy(raw_ + sizeof(void*), &size, sizeof size);
    raw_[kTag] = static_cast<unsigned char>(kHeap | (wide ? kWide : 0));
  }
  // The flags of the name's units, once they are in place.
  void SetFlags() noexcept;
  // The empty name, whose units are all printable.
  void MakeEmpty() noexcept {
    std::memset(raw_, 0, sizeof raw_);
    raw_[kFlags] = kPrintable;
  }
  void Free() noexcept;
  bool Equals(TextView text) const noexcept;
  bool FindsNul() const noexcept;
  std::ostream& PrintUtf8(std::ostream& out) const;
  void CopyFrom(const Name& other);

  alignas(void*) unsigned char raw_[24];
};

static_assert(sizeof(Name) == 24);



}  // namespace tesmar
