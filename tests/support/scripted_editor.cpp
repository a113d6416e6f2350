// An editor for tests, run as tesmar runs an editor: scripted_editor RULES
// FILE. RULES holds pairs LINE\0NEW\0: each line of FILE that is LINE
// becomes NEW, or goes where NEW is empty; a pair with an empty LINE adds
// NEW at the end. The file is replaced, as editors do, not written over.
// From the environment: EDIT_SEEN, a path to copy the text as given to,
// with the modes of the file and its folder in EDIT_SEEN.modes; EDIT_RENAME
// "OLD<TAB>NEW", a rename in the working directory meanwhile; EDIT_RUN, a
// command that the shell runs meanwhile; EDIT_EXIT,
// the exit status; EDIT_KILL, the editor killed by SIGKILL.
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

std::string ModeOf(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return "?";
  char text[8];
  std::snprintf(text, sizeof text, "%o", static_cast<unsigned>(status.st_mode & 07777));
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 64;
  const std::string path = argv[argc - 1];
  const std::string text = ReadAll(path);
  if (const char* seen = std::getenv("EDIT_SEEN")) {
    WriteAll(seen, text);
    const std::string folder = path.substr(0, path.rfind('/'));
    WriteAll(std::string(seen) + ".modes", ModeOf(folder) + " " + ModeOf(path));
  }
  const std::string rules = ReadAll(argv[1]);
  std::vector<std::pair<std::string, std::string>> pairs;
  for (std::size_t at = 0; at < rules.size();) {
    const std::size_t middle = rules.find('\0', at);
    const std::size_t end = rules.find('\0', middle + 1);
    if (middle == std::string::npos || end == std::string::npos) return 65;
    pairs.emplace_back(rules.substr(at, middle - at), rules.substr(middle + 1, end - middle - 1));
    at = end + 1;
  }
  std::string edited;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    for (const auto& [from, to] : pairs) {
      if (!from.empty() && line == from) {
        line = to;
        break;
      }
    }
    if (!line.empty()) edited += line + "\n";
  }
  for (const auto& [from, to] : pairs) {
    if (from.empty()) edited += to + "\n";
  }
  WriteAll(path + ".new", edited);
  if (std::rename((path + ".new").c_str(), path.c_str()) != 0) return 66;
  if (const char* rename = std::getenv("EDIT_RENAME")) {
    const std::string names = rename;
    const std::size_t tab = names.find('\t');
    std::rename(names.substr(0, tab).c_str(), names.substr(tab + 1).c_str());
  }
  if (const char* command = std::getenv("EDIT_RUN")) {
    if (std::system(command) != 0) return 67;
  }
  if (std::getenv("EDIT_KILL") != nullptr) ::raise(SIGKILL);
  const char* status = std::getenv("EDIT_EXIT");
  return status != nullptr ? std::atoi(status) : 0;
}
