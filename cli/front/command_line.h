// The options of the tesmar command line.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "numbering.h"
#include "settle_conflicts.h"
#include "tesmar/name_rules.h"

namespace tesmar::cli {

// The arguments as parsed, and nothing made of them yet.
struct CommandLine {
  NameRules options;
  std::string directory;  // empty: the current directory
  bool directoryGiven = false;
  std::vector<std::string> entries;        // the ENTRY operands, bytes as given, in order
  std::optional<std::string> filesFrom;    // the path of --files-from; "-": standard input
  std::optional<std::string> mapFrom;      // the path of --map; "-": standard input
  bool nullSeparated = false;              // --files-from names and --map pairs end with NUL, not a line feed
  bool dryRun = false;
  bool verbose = false;
  bool quiet = false;  // -q: no rename, preview or nothing-done line
  bool json = false;
  bool allowReplaceRace = false;
  OnConflict onConflict = OnConflict::Refuse;  // --on-conflict
  bool keepMissing = false;                    // --if-missing=keep
  bool regex = false;                         // --regex
  std::optional<NumberingOptions> numbering;  // --number, in the order of --sort and --reverse
  bool unicodeCase = false;                   // --unicode-case
  std::optional<std::string> translit;        // --translit: the transform's ID, bytes as given
  bool hidden = false;                        // --hidden: a whole folder's hidden entries too
  bool dialogRules = false;                   // --dialog-rules
  bool edit = false;                       // --edit: the new names edited by hand
  std::optional<std::string> editFile;     // --edit=FILE: a kept edit, edited again
  bool noJournal = false;  // --no-journal
  bool undo = false;       // --undo [RUN]
  bool redo = false;       // --redo
  bool history = false;    // --history
  std::string undoRun;     // the RUN of --undo; empty: the folder's latest
  bool help = false;
  bool version = false;
};

struct ParseResult {
  CommandLine commandLine;
  std::string error;  // empty when the arguments are good; else the reason, without "tesmar: "
};

// Parses the arguments after the program name. Values are taken exactly as
// typed; only --ext is normalised (a leading full stop added, ASCII letters
// lowered). Uses getopt_long, so it is not safe to call from two threads at
// once; calls one after another are independent.
ParseResult ParseCommandLine(const std::vector<std::string>& arguments);

enum class OptionId {
  Directory,
  Prefix,
  Suffix,
  Find,
  Replace,
  Extension,
  Case,
  ReplaceInExtension,
  FilesFrom,
  Map,
  Null,
  DryRun,
  Verbose,
  Quiet,
  Json,
  Regex,
  Number,
  Sort,
  Reverse,
  UnicodeCase,
  Translit,
  Hidden,
  DialogRules,
  Edit,
  NoJournal,
  Undo,
  Redo,
  History,
  OnConflict,
  IfMissing,
  AllowReplaceRace,
  Help,
  Version,
};

// One option of the command line. The table of them is the only list of
// the options: the parser and --help are made from it, and the tests hold
// the manual and the shell completions to it.
struct OptionSpec {
  OptionId id;
  std::string_view longName;   // without the leading "--"
  char shortName;              // 0: none
  std::string_view valueName;  // empty: the option takes no value; "[=…]": a value only after "="
  std::string_view help;       // lines after the first are continued under it

  bool TakesValue() const { return !valueName.empty(); }
  bool ValueIsOptional() const { return valueName.starts_with('['); }
};

std::span<const OptionSpec> OptionTable();

// The value of --case for each case mode, by position.
extern const char* const kCaseModeNames[kCaseModeCount];

// The text of --help.
std::string UsageText();

}  // namespace tesmar::cli
