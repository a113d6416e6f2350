/*
 * Parses the argument list into a CommandLine. A table of options, each with a long name and an
 * optional short one, drives ParseCommandLine, which splits each argument into a name and an
 * optional inline value and takes a value from the next argument where the option needs one. It
 * then hands the option to Apply, which stores it. Text values are decoded from bytes and trimmed,
 * and the extension is lower-cased; a case mode must be one of kCaseModeNames. Parsing stops at
 * the first error, whose text is returned in ParseResult.error; a repeated option overwrites the
 * earlier value.
 */
#include "command_line.h"

#include <optional>
#include <string_view>

#include "tesmar/name_encoding.h"

namespace tesmar::cli {

// CaseModeFromName casts a position in this array to CaseMode, so the order must match the
// enumeration.
const char* const kCaseModeNames[kCaseModeCount] = {"none", "lower-ext", "upper-ext", "lower-name",
                                                    "upper-name"};

// Nothing ties this text to kOptions or Apply; each option is written out by hand here.
std::string UsageText() {
  return "Usage: tesmar [OPTION]...\n"
         "Rename every entry of the current directory in place.\n"
         "\n"
         "  -C DIR, --directory DIR  work in DIR instead of the current directory\n"
         "  --prefix TEXT            put TEXT before each base name\n"
         "  --suffix TEXT            put TEXT after each base name\n"
         "  --find TEXT              text to find (case-sensitive)\n"
         "  --replace TEXT           text to put in place of each occurrence\n"
         "  --ext EXT                only entries with this extension, full stop included\n"
         "                           (\".jpg\"; any letter case)\n"
         "  --case MODE              none | lower-ext | upper-ext | lower-name | upper-name\n"
         "                           (default none)\n"
         "  --replace-in-ext         find-and-replace applies to the extension too\n"
         "  -n, --dry-run            print the checked plan; rename nothing\n"
         "  --allow-replace-race     rename even where the file system cannot refuse to\n"
         "                           replace an entry: a file that another program\n"
         "                           creates under a new name meanwhile can be lost\n"
         "  -h, --help               show this help and exit\n"
         "      --version            show the version and exit\n"
         "\n"
         "The whole plan is checked before the first rename: when two entries would\n"
         "get the same name, a new name is taken or cannot be a name, nothing is\n"
         "renamed and every conflict is listed.\n"
         "\n"
         "Names in the output show control characters as \\xHH.\n"
         "\n"
         "Exit status: 0 done (also when nothing was renamed); 1 a rename or the\n"
         "output failed part-way, or the file system cannot refuse to replace an\n"
         "entry; 2 bad usage; 3 the directory cannot be entered or listed; 4 the\n"
         "plan has conflicts (nothing renamed); 5 out of memory; 128+N stopped by\n"
         "signal N (130 SIGINT, 143 SIGTERM, 129 SIGHUP) after the rename in\n"
         "progress.\n";
}

namespace {

// Whether an option consumes a value, either inline or from the next argument.
enum class Takes { Nothing, Value };

struct OptionDefinition {
  std::string_view longName;  // without the leading "--"
  char shortName;             // 0: none
  Takes takes;
};

// Searched one row at a time. A new option needs a row here and a branch in Apply; without the
// branch it parses but stores nothing.
constexpr OptionDefinition kOptions[] = {
    {"directory", 'C', Takes::Value}, {"prefix", 0, Takes::Value},
    {"suffix", 0, Takes::Value},      {"find", 0, Takes::Value},
    {"replace", 0, Takes::Value},     {"ext", 0, Takes::Value},
    {"case", 0, Takes::Value},        {"replace-in-ext", 0, Takes::Nothing},
    {"dry-run", 'n', Takes::Nothing}, {"allow-replace-race", 0, Takes::Nothing},
    {"help", 'h', Takes::Nothing},
    {"version", 0, Takes::Nothing},
};

// Exact match only, so an abbreviation such as "pre" is unknown; null when no row matches.
const OptionDefinition* FindLong(std::string_view name) {
  for (const OptionDefinition& option : kOptions) {
    if (option.longName == name) return &option;
  }
  return nullptr;
}

const OptionDefinition* FindShort(char name) {
  for (const OptionDefinition& option : kOptions) {
    // The nonzero test keeps a NUL character in an argument from matching the options that have no
    // short name.
    if (option.shortName != 0 && option.shortName == name) return &option;
  }
  return nullptr;
}

// Wraps the text in single quotes without escaping anything inside.
std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// Exact and case-sensitive: "Upper-Name" is rejected.
std::optional<CaseMode> CaseModeFromName(std::string_view name) {
  for (std::size_t position = 0; position < kCaseModeCount; ++position) {
    if (name == kCaseModeNames[position]) return static_cast<CaseMode>(position);
  }
  return std::nullopt;
}

// Stores one option's value; returns an error text or empty.
std::string Apply(const OptionDefinition& option, const std::string& value, CommandLine& line) {
  const std::string_view name = option.longName;
  // Branches on the long name, so -C and --directory reach the same branch.
  if (name == "directory") {
    line.directory = value;
    line.directoryGiven = true;
  } else if (name == "prefix") {
    // Decoded, then trimmed, so "--prefix ' x '" stores "x" and a prefix can never begin or end
    // with white space.
    line.options.prefix = TrimWhiteSpace(DecodeName(value));
  } else if (name == "suffix") {
    line.options.suffix = TrimWhiteSpace(DecodeName(value));
  } else if (name == "find") {
    line.options.findText = TrimWhiteSpace(DecodeName(value));
  } else if (name == "replace") {
    line.options.replacementText = TrimWhiteSpace(DecodeName(value));
  } else if (name == "ext") {
    // " .JPG " is stored as ".jpg".
    line.options.extensionFilter = ToLowerAscii(TrimWhiteSpace(DecodeName(value)));
  } else if (name == "case") {
    const std::optional<CaseMode> mode = CaseModeFromName(value);
    if (!mode) {
      return "unknown case mode " + Quoted(value) +
             " (none, lower-ext, upper-ext, lower-name or upper-name)";
    }
    line.options.caseMode = *mode;
  } else if (name == "replace-in-ext") {
    line.options.replaceInExtension = true;
  } else if (name == "dry-run") {
    line.dryRun = true;
  } else if (name == "allow-replace-race") {
    line.allowReplaceRace = true;
  } else if (name == "help") {
    line.help = true;
  } else if (name == "version") {
    line.version = true;
  }
  // An empty string means success, and ParseCommandLine goes on to the next argument.
  return {};
}

}  // namespace

// Scans the arguments left to right; the first bad one ends parsing, and whatever was parsed
// before it stays in commandLine.
ParseResult ParseCommandLine(const std::vector<std::string>& arguments) {
  ParseResult result;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    const OptionDefinition* option = nullptr;
    std::optional<std::string> inlineValue;
    std::string shown = argument;

    // Requiring a size above 2 keeps a bare "--" from counting as a long option; it fails both
    // tests and is reported as an unexpected argument, as is a lone "-".
    if (argument.size() > 2 && argument.compare(0, 2, "--") == 0) {
      const std::size_t equals = argument.find('=');
      // For "--ext=.png", equals is 5, so the name is argument.substr(2, 3) = "ext" and the inline
      // value is ".png".
      const std::string name = argument.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
      // The shown name leaves out any inline value, so error texts do not echo it.
      shown = "--" + name;
      option = FindLong(name);
      if (equals != std::string::npos) inlineValue = argument.substr(equals + 1);
    } else if (argument.size() >= 2 && argument[0] == '-' && argument[1] != '-') {
      shown = argument.substr(0, 2);
      option = FindShort(argument[1]);
      if (argument.size() > 2) inlineValue = argument.substr(2);
    } else {
      // Positional arguments are refused.
      result.error = "unexpected argument " + Quoted(argument);
      return result;
    }

    if (option == nullptr) {
      result.error = "unknown option " + Quoted(shown);
      return result;
    }
    std::string value;
    // A value is taken from the next argument even if it starts with '-': in "--prefix --find",
    // the prefix becomes "--find".
    if (option->takes == Takes::Value) {
      if (inlineValue) {
        value = *inlineValue;
      } else if (i + 1 < arguments.size()) {
        value = arguments[++i];
      } else {
        result.error = "option " + Quoted(shown) + " needs a value";
        return result;
      }
    } else if (inlineValue) {
      result.error = "option " + Quoted(shown) + " takes no value";
      return result;
    }
    // Overwrites the error field; it stays empty unless Apply rejects the value.
    result.error = Apply(*option, value, result.commandLine);
    if (!result.error.empty()) return result;
  }
  // Help and version are only recorded as flags; the arguments after them are still parsed.
  return result;
}

}  // namespace tesmar::cli
