#include "tesmar/win32_file_system.h"

#include <windows.h>

namespace tesmar {

namespace {

constexpr DWORD kPathBufferSize = MAX_PATH;  // 260 units, terminator included

PlatformError ErrorFromCode(DWORD code) {
  return PlatformError{static_cast<int>(code), FailureKindFromWindowsCode(code)};
}

}  // namespace

std::wstring ToWide(TextView text) { return std::wstring(text.begin(), text.end()); }

Text FromWide(std::wstring_view text) { return Text(text.begin(), text.end()); }

namespace {

// The process's current directory, or nullopt when it cannot be read.
std::optional<Text> CurrentDirectory() {
  wchar_t buffer[kPathBufferSize] = {};
  const DWORD length = GetCurrentDirectoryW(kPathBufferSize, buffer);
  // 0 is a failure; a count above the buffer means the path did not fit and
  // the buffer is empty: joined with "\*.*" it would list the drive's root.
  if (length == 0 || length >= kPathBufferSize) return std::nullopt;
  return FromWide(std::wstring_view(buffer, length));
}

}  // namespace

Win32FileSystem::Win32FileSystem() : folder_(CurrentDirectory()) {}

Text Win32FileSystem::PathOf(const Text& name) const { return JoinPath(folder_.value_or(Text()), name); }

std::optional<Listing> Win32FileSystem::ListEntries() {
  if (!folder_) return std::nullopt;
  const std::wstring pattern = ToWide(PathOf(u"*.*"));
  WIN32_FIND_DATAW data;
  HANDLE listing = FindFirstFileW(pattern.c_str(), &data);
  if (listing == INVALID_HANDLE_VALUE) return std::nullopt;
  Listing names;
  do {
    names.push_back(FromWide(data.cFileName));
  } while (FindNextFileW(listing, &data));
  FindClose(listing);
  return names;
}

std::wstring ProgramPath() {
  std::wstring buffer(kPathBufferSize, L'\0');
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

Text Win32FileSystem::OwnFileName() {
  const Text path = FromWide(ProgramPath());
  const Position k = FindLast(path, u'\\');
  return SubText(path, k + 1, static_cast<std::int32_t>(path.size()) - k - 1);
}

Text Win32FileSystem::JoinPath(const Text& directory, const Text& name) const {
  // The root of a drive is reported as "C:\", already ending with a separator.
  if (!directory.empty() && IsPathSeparator(directory.back())) return Concat(directory, name);
  return Concat(Concat(directory, u"\\"), name);
}

PlatformError Win32FileSystem::InvalidNameError() const {
  return ErrorFromCode(ERROR_INVALID_NAME);
}

std::optional<PlatformError> Win32FileSystem::Rename(const Name& oldName, const Name& newName) {
  const std::wstring oldPath = ToWide(PathOf(oldName.ToText()));
  const std::wstring newPath = ToWide(PathOf(newName.ToText()));
  // No MOVEFILE_REPLACE_EXISTING: a taken name fails with the system's code.
  if (MoveFileW(oldPath.c_str(), newPath.c_str())) return std::nullopt;
  return ErrorFromCode(GetLastError());
}

}  // namespace tesmar
