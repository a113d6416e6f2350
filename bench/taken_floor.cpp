// The floor of a rename by the date taken: what any tool must do for it.
// For each photo of the current folder it opens the file, reads its first
// 64 KiB, takes the first EXIF-shaped date in them ("2024:03:01 08:00:00")
// and renames the file to 20240301_080000_NAME with renameat2
// (RENAME_NOREPLACE); before the first rename it writes and fsyncs one file
// the size of a journal of the run, and removes it at the end.
//
//   bench_taken_floor [--journal-bytes-per-entry N]
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::size_t kHead = 64 * 1024;
constexpr const char* kJournal = ".taken-floor-journal";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "YYYY:MM:DD HH:MM:SS" anywhere in bytes, as "YYYYMMDD_HHMMSS".
bool FirstExifDate(std::string_view bytes, std::string& out) {
  static constexpr std::string_view kShape = "dddd:dd:dd dd:dd:dd";
  for (std::size_t at = bytes.find(':'); at != std::string_view::npos && at >= 4; at = bytes.find(':', at + 1)) {
    const std::size_t start = at - 4;
    if (bytes.size() - start < kShape.size()) return false;
    bool fits = true;
    for (std::size_t i = 0; i < kShape.size() && fits; ++i) {
      const char c = bytes[start + i];
      fits = kShape[i] == 'd' ? IsDigit(c) : c == kShape[i];
    }
    if (!fits) continue;
    const std::string_view date = bytes.substr(start, kShape.size());
    out.assign(date.substr(0, 4)).append(date.substr(5, 2)).append(date.substr(8, 2)).push_back('_');
    out.append(date.substr(11, 2)).append(date.substr(14, 2)).append(date.substr(17, 2));
    return true;
  }
  return false;
}

bool WriteJournal(int directory, std::size_t bytes) {
  const int fd = ::openat(directory, kJournal, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::string block(1 << 16, 'j');
  bool written = true;
  for (std::size_t left = bytes; left > 0 && written;) {
    const std::size_t chunk = left < block.size() ? left : block.size();
    written = ::write(fd, block.data(), chunk) == static_cast<ssize_t>(chunk);
    left -= chunk;
  }
  written = written && ::fsync(fd) == 0;
  return ::close(fd) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t journalBytesPerEntry = 64;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--journal-bytes-per-entry") == 0 && i + 1 < argc) {
      journalBytesPerEntry = std::strtoul(argv[++i], nullptr, 10);
    } else {
      std::fprintf(stderr, "bench_taken_floor: bad argument '%s'\n", argv[i]);
      return 2;
    }
  }
  DIR* listing = ::opendir(".");
  if (listing == nullptr) {
    std::perror("bench_taken_floor: .");
    return 3;
  }
  const int directory = ::dirfd(listing);
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    if (entry->d_name[0] == '.') continue;
    names.emplace_back(entry->d_name);
  }
  if (!WriteJournal(directory, names.size() * journalBytesPerEntry)) {
    std::perror("bench_taken_floor: journal");
    return 1;
  }
  static char head[kHead];
  std::string date;
  std::string newName;
  for (const std::string& name : names) {
    const int fd = ::openat(directory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    const ssize_t got = ::read(fd, head, sizeof head);
    ::close(fd);
    if (got <= 0 || !FirstExifDate(std::string_view(head, static_cast<std::size_t>(got)), date)) continue;
    newName.assign(date).append("_").append(name);
    if (::renameat2(directory, name.c_str(), directory, newName.c_str(), RENAME_NOREPLACE) != 0) {
      std::fprintf(stderr, "bench_taken_floor: %s: %s\n", name.c_str(), std::strerror(errno));
      return 1;
    }
  }
  ::unlinkat(directory, kJournal, 0);
  ::closedir(listing);
  return 0;
}
