// The tesmar program run as a child process in a test's folder, and the
// lines it printed in an order that does not depend on the run's.
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "process.h"
#include "temp_directory.h"

namespace tesmar::testing {

#ifdef TESMAR_PROGRAM
inline ProcessResult Tesmar(const TempDirectory& folder, const std::vector<std::string>& arguments) {
  return RunProcess(TESMAR_PROGRAM, arguments, folder.path().string());
}
#endif

// A run over a folder of files that hold their own names
// (TempDirectory::WriteFilesHoldingTheirNames), and the folder after it.
struct FolderRunCase {
  const char* what;
  std::vector<std::string> files;
  std::vector<std::string> arguments;
  std::map<std::string, std::string> after;
};

#ifdef TESMAR_PROGRAM
// Runs c in a new folder: the run succeeds and leaves the folder as c.after
// says.
inline void ExpectFolderRun(const FolderRunCase& c) {
  SCOPED_TRACE(c.what);
  TempDirectory folder;
  folder.WriteFilesHoldingTheirNames(c.files);
  const ProcessResult result = Tesmar(folder, c.arguments);
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(folder.Snapshot(), c.after);
}
#endif

// The lines of text (each ended by a line feed), sorted.
inline std::vector<std::string> SortedLines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

}  // namespace tesmar::testing
