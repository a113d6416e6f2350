// The options of the tesmar command line.
#pragma once

#include <string>
#include <vector>

#include "tesmar/name_rules.h"

namespace tesmar::cli {

struct CommandLine {
  RenameOptions options;
  std::string directory;  // empty: the current directory
  bool directoryGiven = false;
  bool dryRun = false;
  bool allowReplaceRace = false;
  bool help = false;
  bool version = false;
};

struct ParseResult {
  CommandLine commandLine;
  std::string error;  // empty when the arguments are good
};

// Parses the arguments after the program name. Texts are cleaned the way the
// dialog cleans its inputs: trimmed, the extension filter also lower-cased.
ParseResult ParseCommandLine(const std::vector<std::string>& arguments);

// The value of --case for each case mode, by position.
extern const char* const kCaseModeNames[kCaseModeCount];

std::string UsageText();

}  // namespace tesmar::cli
