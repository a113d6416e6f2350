// What a failed rename tells the user: the kinds of failure, their message
// texts, and the Windows error codes that pick each kind.
#pragma once

#include <cstdint>

#include "tesmar/text_rules.h"

namespace tesmar {

enum class FailureKind {
  NotFound,
  BadPath,
  TooManyOpenFiles,
  AccessDenied,
  InvalidHandle,
  RemoveCurrentDirectory,
  DirectoryFull,
  BadSeek,
  HardwareIo,
  SharingViolation,
  LockViolation,
  DiskFull,
  EndOfFile,
  Unknown,
};

// The message template of a kind; "%1" stands for the old full path.
TextView FailureTemplate(FailureKind kind);

// The template with %1 replaced by path.
Text FailureMessage(FailureKind kind, TextView path);

// The kind of a Windows error code (GetLastError).
FailureKind FailureKindFromWindowsCode(std::uint32_t code);

// Shown when memory for a text cannot be obtained.
inline constexpr std::u16string_view kOutOfMemoryText = u"内存不足。";

// The error of one platform operation: the platform's own code and the kind
// of failure it stands for.
struct PlatformError {
  int code = 0;
  FailureKind kind = FailureKind::Unknown;
};

}  // namespace tesmar
