// The floor: only what any renamer of one folder must do. It reads every
// name of the current folder, renames each one whose name changes with
// renameat2(RENAME_NOREPLACE) and writes one log line per rename to stdout.
// Names are bytes; the rules are the benchmark's three in their plainest form.
//
//   bench_floor [--prefix TEXT] [--find TEXT] [--lower] [--ext EXT]
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Rules {
  std::string prefix;
  std::string find;  // removed from the base name
  std::string extension;  // lower case; empty: every extension
  bool lower = false;
};

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c; }

bool NewName(const std::string& name, const Rules& rules, std::string& out) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  const std::string_view extension = std::string_view(name).substr(dot);
  if (!rules.extension.empty()) {
    if (extension.size() != rules.extension.size()) return false;
    for (std::size_t i = 0; i < extension.size(); ++i) {
      if (LowerAscii(extension[i]) != rules.extension[i]) return false;
    }
  }
  out.assign(rules.prefix);
  const std::string_view base = std::string_view(name).substr(0, dot);
  if (rules.find.empty()) {
    out.append(base);
  } else {
    std::size_t copied = 0;
    for (std::size_t p = base.find(rules.find); p != std::string_view::npos;
         p = base.find(rules.find, copied)) {
      out.append(base.substr(copied, p - copied));
      copied = p + rules.find.size();
    }
    out.append(base.substr(copied));
  }
  out.append(extension);
  if (rules.lower) {
    for (char& c : out) c = LowerAscii(c);
  }
  return out != name;
}

}  // namespace

int main(int argc, char** argv) {
  Rules rules;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    const bool hasValue = i + 1 < argc;
    if (argument == "--prefix" && hasValue) {
      rules.prefix = argv[++i];
    } else if (argument == "--find" && hasValue) {
      rules.find = argv[++i];
    } else if (argument == "--ext" && hasValue) {
      rules.extension = argv[++i];
      for (char& c : rules.extension) c = LowerAscii(c);
    } else if (argument == "--lower") {
      rules.lower = true;
    } else {
      std::fprintf(stderr, "bench_floor: bad argument '%s'\n", argv[i]);
      return 2;
    }
  }

  // Every name is read before the first rename, so no entry is seen twice.
  DIR* listing = ::opendir(".");
  if (listing == nullptr) {
    std::perror("bench_floor: .");
    return 3;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    names.emplace_back(entry->d_name);
  }
  const int directory = ::dirfd(listing);

  static char buffer[1 << 16];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  std::string newName;
  std::string line;
  for (const std::string& name : names) {
    if (!NewName(name, rules, newName)) continue;
    if (::renameat2(directory, name.c_str(), directory, newName.c_str(), RENAME_NOREPLACE) != 0) {
      std::fflush(stdout);
      std::fprintf(stderr, "bench_floor: %s: %s\n", name.c_str(), std::strerror(errno));
      return 1;
    }
    line.assign("renamed  ").append(name).append(" -> ").append(newName).push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
  ::closedir(listing);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
