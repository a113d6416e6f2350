/*
 * Turns the arguments after the program name into a CommandLine, with one table of OptionSpec
 * entries driving getopt_long's short and long option lists, the codes that map its results back
 * to options, and the --help text. ParseCommandLine passes each option to Apply, which stores its
 * value or returns an error text; operands go to AddEntry, both those getopt_long returns in place
 * and those after "--", and the first error ends the parse. After the loop a chain of cross-option
 * checks runs, of which only the first matching branch reports. Last, the --sort and --reverse
 * that NumberingOrder held are folded into the numbering of --number.
 */
#include "command_line.h"

#include <getopt.h>

#include <algorithm>
#include <array>
#include <optional>

#include "format.h"
#include "language.h"
#include "shown.h"
#include "tesmar/name_encoding.h"

namespace tesmar::cli {

// CaseModeFromName casts a position in this array back to CaseMode, so the names must stay in the
// order of the enum's values.
const char* const kCaseModeNames[kCaseModeCount] = {"none", "lower-ext", "upper-ext", "lower-name",
                                                    "upper-name"};

namespace {

// Each entry's position matters: CodeOf gives a long-only option the code 256 plus its index, and
// UsageText lists the options in this order. A valueName starting with '[' makes the value
// optional, so it may only follow "=".
constexpr OptionSpec kOptions[] = {
    {OptionId::Directory, "directory", 'C', "DIR", MessageId("work in DIR instead of the current directory")},
    {OptionId::Prefix, "prefix", 0, "TEXT", MessageId("put TEXT before each base name")},
    {OptionId::Suffix, "suffix", 0, "TEXT", MessageId("put TEXT after each base name")},
    {OptionId::Find, "find", 0, "TEXT", MessageId("text to find in each base name (case-sensitive)")},
    {OptionId::Replace, "replace", 0, "TEXT", MessageId("text to put in place of each occurrence\n(empty: delete them)")},
    {OptionId::Extension, "ext", 0, "EXT", MessageId("only entries with this extension (jpg or .jpg;\nany letter case)")},
    {OptionId::Case, "case", 0, "MODE", MessageId("none | lower-ext | upper-ext | lower-name |\nupper-name (default none)")},
    {OptionId::ReplaceInExtension, "replace-in-ext", 0, "", MessageId("find-and-replace applies to the extension too")},
    {OptionId::FilesFrom, "files-from", 0, "FILE",
     MessageId("rename the entries named in FILE, one a line\n(- reads standard input)")},
    {OptionId::Map, "map", 0, "FILE",
     MessageId("rename by the pairs in FILE: OLD, a TAB and NEW,\none pair a line (- reads standard input); OLD\nis an entry, NEW its new name in its directory")},
    {OptionId::Null, "null", '0', "",
     MessageId("the names of --files-from and --map end with\nNUL, not with a line feed")},
    {OptionId::DryRun, "dry-run", 'n', "", MessageId("print the checked plan; rename nothing")},
    {OptionId::Verbose, "verbose", 'v', "",
     MessageId("one line on standard error for each entry left\nalone, with the reason")},
    {OptionId::Quiet, "quiet", 'q', "",
     MessageId("print no rename line, preview line or the\nsentence that nothing was done (notices and\nerrors still go to standard error)")},
    {OptionId::Json, "json", 0, "",
     MessageId("write JSON Lines on standard output: one object\nper rename, conflict and failure, then a summary")},
    {OptionId::Regex, "regex", 0, "", MessageId("--find is a PCRE2 pattern, --replace its\nreplacement ($1, ${name}, \\U and \\L as in PCRE2)")},
    {OptionId::Number, "number", 0, "[=START[:STEP]]",
     MessageId("turn {n} (or {n:W}, W digits) in --prefix,\n--suffix and --replace into each entry's number\n(default 1:1)")},
    {OptionId::Sort, "sort", 0, "KEY", MessageId("number in the order of natural | name | mtime |\nsize (default natural: IMG_2 before IMG_10)")},
    {OptionId::Reverse, "reverse", 0, "", MessageId("number in the reverse order")},
    {OptionId::UnicodeCase, "unicode-case", 0, "", MessageId("--case changes every letter, not only A to Z")},
    {OptionId::Translit, "translit", 0, "ID",
     MessageId("change each base name, with its prefix and\nsuffix, by the ICU transform ID, such as\n'Any-Latin; Latin-ASCII' (before --case; the\nextension stays)")},
    {OptionId::Hidden, "hidden", 0, "",
     MessageId("rename hidden entries (names that start with a\nfull stop) too where every entry is renamed")},
    {OptionId::DialogRules, "dialog-rules", 0, "",
     MessageId("the dialog's rules for names: base names\ntrimmed; names of one or two units and names\nwithout a full stop left alone; hidden entries\ntaken too")},
    {OptionId::Edit, "edit", 0, "[=FILE]",
     MessageId("open the new names that the other options give\nin $VISUAL or $EDITOR (else vi) and rename as\nedited; with FILE, edit again the file that a\nbad edit kept")},
    {OptionId::NoJournal, "no-journal", 0, "", MessageId("keep no journal of this run: it cannot be undone")},
    {OptionId::Undo, "undo", 0, "", MessageId("undo the folder's latest run that is not undone\nyet, or the run RUN (the operand); once more:\nthe run before it")},
    {OptionId::Redo, "redo", 0, "", MessageId("redo the folder's latest undo, unless a run\nhas renamed there since")},
    {OptionId::History, "history", 0, "", MessageId("list the folder's journaled runs, newest first")},
    {OptionId::OnConflict, "on-conflict", 0, "ACTION",
     MessageId("refuse | skip | unique (default refuse): what to\ndo with entries that would share a new name or\ntake one that stays: refuse the plan, leave them\nalone, or put _2, _3, ... before the extension")},
    {OptionId::IfMissing, "if-missing", 0, "ACTION",
     MessageId("refuse | keep (default refuse): what to do with\nentries whose files lack a value that a\nplaceholder such as {taken} shows: refuse the\nplan, or leave them alone")},
    {OptionId::AllowReplaceRace, "allow-replace-race", 0, "",
     MessageId("rename even where the file system cannot\nrefuse to replace an entry: a file that another\n"
     "program creates under a new name meanwhile can\nbe lost")},
    {OptionId::Help, "help", 'h', "", MessageId("show this help and exit")},
    {OptionId::Version, "version", 0, "", MessageId("show the version and exit")},
};

// getopt_long's code of an option: its short letter, else a number past
// every character.
constexpr int kLongOnlyBase = 256;

// Example: "directory" has the letter 'C', so its code is 'C'; "prefix", at index 1 with no
// letter, gets 257. The cast through unsigned char keeps a letter's code non-negative. The letters
// used here are C, 0, n, v, q and h, so no code equals the 1, ':' or '?' that getopt_long returns
// for operands and errors.
int CodeOf(std::size_t index) {
  return kOptions[index].shortName != 0 ? static_cast<unsigned char>(kOptions[index].shortName)
                                        : kLongOnlyBase + static_cast<int>(index);
}

// A linear search over the table; returns nullptr when no option has the code, such as an unknown
// short letter held in optopt.
const OptionSpec* FindByCode(int code) {
  for (std::size_t i = 0; i < std::size(kOptions); ++i) {
    if (CodeOf(i) == code) return &kOptions[i];
  }
  return nullptr;
}

// "a, b or c".
std::string Alternatives(const std::vector<std::string>& words) {
  // Example: {} gives "", {"a"} gives "a", and {"a", "b", "c"} joins all but the last into "a, b"
  // and then formats "a, b or c".
  if (words.size() < 2) return words.empty() ? std::string() : words.front();
  std::string others = words.front();
  for (std::size_t i = 1; i + 1 < words.size(); ++i) others += ", " + words[i];
  return Format(Translated("%1 or %2"), {others, words.back()});
}

// An exact, case-sensitive compare: "Lower-Ext" matches no mode and gives std::nullopt.
std::optional<CaseMode> CaseModeFromName(std::string_view name) {
  for (std::size_t position = 0; position < kCaseModeCount; ++position) {
    if (name == kCaseModeNames[position]) return static_cast<CaseMode>(position);
  }
  return std::nullopt;
}

// The filter of --ext: "jpg" and ".JPG" both mean ".jpg". A value that no
// extension can equal is refused rather than silently renaming nothing.
std::string ExtensionFilter(const std::string& value, Text& filter) {
  // Returns an error text or empty; filter is written only when the value passes every check.
  Text text = DecodeName(value);
  // "" and "." leave no extension once the full stop is added, so they are refused here.
  if (text.empty() || text == u".") {
    return Format(Translated("--ext '%1' names no extension: give one such as jpg or .jpg, or leave --ext out for every extension"),
                  {ShownArgument(value)});
  }
  // "jpg" becomes ".jpg"; ".JPG" already starts with a full stop and is kept as it is until it is
  // lowered.
  if (text.front() != u'.') text.insert(text.begin(), u'.');
  // The search starts after the leading full stop, so ".gz" passes while "tar.gz", made ".tar.gz",
  // has a second one and is refused.
  if (text.find(u'.', 1) != Text::npos) {
    return Format(Translated("--ext '%1' can match no entry: an extension is what follows the last full stop of a name"),
                  {ShownArgument(value)});
  }
  if (text.find(u'/') != Text::npos) {
    return Format(Translated("--ext '%1' can match no entry: a name cannot hold '/'"), {ShownArgument(value)});
  }
  // Only ASCII letters are lowered, so ".JPG" and "jpg" both give ".jpg".
  filter = ToLowerAscii(text);
  return {};
}

// What the parse holds until the end: --sort and --reverse apply to
// --number, which may come after them.
struct NumberingOrder {
  // Set by --sort; left empty when --sort is not given, so the numbering keeps its own default
  // order.
  std::optional<SortOrder> sortOrder;
  bool reverse = false;
};

// Stores one option's value; returns an error text or empty.
std::string Apply(const OptionSpec& option, const std::string& value, CommandLine& line, NumberingOrder& order) {
  // String values overwrite, so a repeated option keeps its last value; flags only ever become
  // true. Each case either breaks, reaching the empty return, or returns an error text.
  switch (option.id) {
    case OptionId::Directory:
      line.directory = value;
      line.directoryGiven = true;
      break;
    case OptionId::Prefix:
      line.options.prefix = DecodeName(value);
      break;
    case OptionId::Suffix:
      line.options.suffix = DecodeName(value);
      break;
    case OptionId::Find:
      line.options.findText = DecodeName(value);
      break;
    case OptionId::Replace:
      line.options.replacementText = DecodeName(value);
      break;
    case OptionId::Extension:
      // ExtensionFilter's result is already an error text or empty, so the case returns it instead
      // of breaking.
      return ExtensionFilter(value, line.options.extensionFilter);
    case OptionId::Case: {
      const std::optional<CaseMode> mode = CaseModeFromName(value);
      if (!mode) {
        return Format(Translated("unknown case mode '%1' (%2)"),
                      {ShownArgument(value),
                       Alternatives(std::vector<std::string>(std::begin(kCaseModeNames), std::end(kCaseModeNames)))});
      }
      line.options.caseMode = *mode;
      break;
    }
    case OptionId::ReplaceInExtension:
      line.options.replaceInExtension = true;
      break;
    case OptionId::FilesFrom:
      // "--files-from=" gives an empty value; an empty path is refused rather than stored.
      if (value.empty()) return Translated("--files-from needs the name of a file ('-' reads standard input)");
      line.filesFrom = value;
      break;
    case OptionId::Map:
      if (value.empty()) return Translated("--map needs the name of a file ('-' reads standard input)");
      line.mapFrom = value;
      break;
    case OptionId::Null:
      line.nullSeparated = true;
      break;
    case OptionId::DryRun:
      line.dryRun = true;
      break;
    case OptionId::Verbose:
      line.verbose = true;
      break;
    case OptionId::Quiet:
      line.quiet = true;
      break;
    case OptionId::Json:
      line.json = true;
      break;
    case OptionId::Regex:
      line.regex = true;
      break;
    case OptionId::Number: {
      // A repeated --number reuses the numbering made by the first, so its value is parsed into
      // the same options. A bare --number reaches here with an empty value.
      NumberingOptions& numbering = line.numbering ? *line.numbering : line.numbering.emplace();
      return ParseNumberValue(DecodeName(value), numbering);
    }
    case OptionId::Sort: {
      const std::optional<SortOrder> sorted = SortOrderFromName(DecodeName(value));
      if (!sorted) {
        return Format(Translated("unknown sort key '%1' (%2)"),
                      {ShownArgument(value),
                       Alternatives(std::vector<std::string>(kSortOrderNames.begin(), kSortOrderNames.end()))});
      }
      order.sortOrder = *sorted;
      break;
    }
    case OptionId::Reverse:
      order.reverse = true;
      break;
    case OptionId::UnicodeCase:
      line.unicodeCase = true;
      break;
    case OptionId::Translit:
      line.translit = value;
      break;
    case OptionId::Hidden:
      line.hidden = true;
      break;
    case OptionId::DialogRules:
      line.dialogRules = true;
      break;
    case OptionId::Edit:
      line.edit = true;
      // A bare --edit keeps any FILE given by an earlier --edit=FILE.
      if (!value.empty()) line.editFile = value;
      break;
    case OptionId::NoJournal:
      line.noJournal = true;
      break;
    case OptionId::Undo:
      line.undo = true;
      break;
    case OptionId::Redo:
      line.redo = true;
      break;
    case OptionId::History:
      line.history = true;
      break;
    case OptionId::OnConflict: {
      const std::optional<OnConflict> onConflict = OnConflictFromName(value);
      if (!onConflict) {
        return Format(Translated("unknown conflict action '%1' (%2)"),
                      {ShownArgument(value),
                       Alternatives(std::vector<std::string>(kOnConflictNames.begin(), kOnConflictNames.end()))});
      }
      line.onConflict = *onConflict;
      break;
    }
    case OptionId::IfMissing:
      // Only the two exact words are accepted; the flag is true only for "keep".
      if (value != "refuse" && value != "keep") {
        return Format(Translated("unknown action '%1' for --if-missing (%2)"),
                      {ShownArgument(value), Alternatives({"refuse", "keep"})});
      }
      line.keepMissing = value == "keep";
      break;
    case OptionId::AllowReplaceRace:
      line.allowReplaceRace = true;
      break;
    case OptionId::Help:
      line.help = true;
      break;
    case OptionId::Version:
      line.version = true;
      break;
  }
  return {};
}

// --undo, --redo and --history work on a folder's journal alone: no rename
// options.
std::string CheckJournalUse(CommandLine& line) {
  // The option named in the messages below; when several are set, the check just after refuses
  // them first.
  const char* option = line.undo ? "--undo" : line.redo ? "--redo" : "--history";
  // The booleans are summed as ints, so any two or three of --undo, --redo and --history together
  // are refused.
  if (int{line.undo} + int{line.redo} + int{line.history} > 1) {
    return Format(Translated("%1 and %2 cannot be used together"),
                  {line.undo ? "--undo" : "--redo", line.history ? "--history" : "--redo"});
  }
  const NameRules& options = line.options;
  // True when any option that makes or picks new names was given; --keepMissing and --translit
  // count too, since both change how names are made.
  const bool renameOptions = !options.prefix.empty() || !options.suffix.empty() || !options.findText.empty() ||
                             !options.replacementText.empty() || !options.extensionFilter.empty() ||
                             options.caseMode != CaseMode::NoCaseChange || options.replaceInExtension ||
                             line.regex || line.numbering || line.unicodeCase || line.translit || line.hidden ||
                             line.dialogRules || line.keepMissing;
  if (renameOptions) return Format(Translated("%1 takes no rename options: it works from the journal of a run"), {option});
  // An undo puts back every name of its run or none: a clash refuses it.
  if (line.onConflict != OnConflict::Refuse) return Format(Translated("%1 cannot be used with --on-conflict"), {option});
  // --files-from picks entries and --no-journal drops the journal, neither of which a journal
  // action uses.
  if (line.filesFrom || line.noJournal) {
    return Format(Translated("%1 cannot be used with %2"), {option, line.filesFrom ? "--files-from" : "--no-journal"});
  }
  // The operand checks run in this order: --history and --redo take none, and --undo takes at most
  // one.
  if (line.history && !line.entries.empty()) return Translated("--history takes no operand");
  if (line.redo && !line.entries.empty()) return Translated("--redo takes no operand: it redoes the folder's latest undo");
  if (line.entries.size() > 1) return Translated("--undo takes at most one operand, the RUN shown by --history");
  // The single operand moves from entries to undoRun, so later code sees no ENTRY: "--undo 7"
  // leaves undoRun "7" and entries empty.
  if (line.undo && !line.entries.empty()) {
    line.undoRun = line.entries.front();
    line.entries.clear();
  }
  return {};
}

// --edit: its standard input may be the editor's, and the names it renames
// to are the edit's own.
std::string CheckEditUse(const CommandLine& line) {
  // ParseCommandLine checks --edit before the journal actions, so this is where --edit combined
  // with --undo, --redo or --history is refused.
  if (line.undo || line.redo || line.history) {
    return Format(Translated("%1 cannot be used with %2"),
                  {line.undo ? "--undo" : line.redo ? "--redo" : "--history", "--edit"});
  }
  // Only "-" is refused: a named file leaves standard input to the editor.
  if (line.filesFrom && *line.filesFrom == "-") {
    return Translated("--edit cannot be used with --files-from -: standard input is the editor's");
  }
  if (line.onConflict != OnConflict::Refuse) return Format(Translated("%1 cannot be used with %2"), {"--edit", "--on-conflict"});
  return {};
}

// The options that make or choose new names: beside --map, whose pairs
// give every new name, they are refused.
constexpr OptionId kNameOptions[] = {
    OptionId::Prefix,  OptionId::Suffix, OptionId::Find,        OptionId::Replace,
    OptionId::Extension, OptionId::Case, OptionId::ReplaceInExtension, OptionId::Regex,
    OptionId::Number,  OptionId::Sort,   OptionId::Reverse,     OptionId::UnicodeCase,
    OptionId::Hidden,  OptionId::DialogRules, OptionId::IfMissing, OptionId::Translit,
};

// A linear search of kNameOptions; used to remember the first such option for the --map message.
bool MakesNames(OptionId id) { return std::find(std::begin(kNameOptions), std::end(kNameOptions), id) != std::end(kNameOptions); }

// --map takes its entries and their new names from its pairs alone.
// nameOption: the first option given that makes names, if any.
std::string CheckMapUse(const CommandLine& line, const OptionSpec* nameOption) {
  // --edit would replace the new names that the pairs give.
  if (line.edit) return Format(Translated("%1 cannot be used with %2"), {"--edit", "--map"});
  if (nameOption != nullptr) {
    return Format(Translated("%1 cannot be used with --map: its pairs alone give the entries and their new names"),
                  {"--" + std::string(nameOption->longName)});
  }
  if (line.filesFrom) {
    // Both reading "-" gets its own message; any other --files-from is refused with the general
    // one.
    if (*line.filesFrom == "-" && *line.mapFrom == "-") {
      return Translated("--map - and --files-from - cannot both read standard input");
    }
    return Format(Translated("%1 cannot be used with %2"), {"--files-from", "--map"});
  }
  if (line.undo || line.redo || line.history) {
    return Format(Translated("%1 cannot be used with %2"), {line.undo ? "--undo" : line.redo ? "--redo" : "--history", "--map"});
  }
  // The pairs give the entries, so any operand would have no new name to take.
  if (!line.entries.empty()) return Translated("--map takes no ENTRY operand: its pairs name the entries");
  return {};
}

// Returns an error text or empty, the same contract as Apply.
std::string AddEntry(const std::string& entry, CommandLine& line) {
  // An unset shell variable gives "": it names nothing, and must not be
  // taken for "no ENTRY", which means every entry.
  if (entry.empty()) return Translated("an empty ENTRY names no entry");
  // Operands are kept as given and in order, with duplicates left in.
  line.entries.push_back(entry);
  return {};
}

// The reason getopt_long gave '?' for the long option at argument.
std::string LongOptionError(std::string_view argument) {
  // The argument is "--name" or "--name=value". Example: "--pre=x" has '=' at 5, giving a count of
  // 3 and "pre"; without '=', find gives npos, and substr takes the rest of the argument.
  const std::string_view name = argument.substr(2, argument.find('=') - 2);
  // A bare "--=x" names no option to compare, so it is reported whole.
  if (name.empty()) return Format(Translated("unknown option '%1'"), {ShownArgument(argument)});
  std::vector<std::string> candidates;
  for (const OptionSpec& option : kOptions) {
    // Every option whose long name starts with what was typed: "--re" matches replace,
    // replace-in-ext, regex, reverse and redo, so it is reported as ambiguous.
    if (option.longName.starts_with(name)) candidates.push_back("--" + std::string(option.longName));
  }
  const std::string shown = ShownArgument(std::string("--") + std::string(name));
  if (candidates.size() >= 2) return Format(Translated("option '%1' is ambiguous (%2)"), {shown, Alternatives(candidates)});
  // With no candidate, only the typed name, without any "=value", is shown.
  return Format(Translated("unknown option '%1'"), {shown});
}

}  // namespace

// The same table that drives the parser and the help text.
std::span<const OptionSpec> OptionTable() { return kOptions; }

// Builds a left column per option and pads each to one width, so every help text starts in the
// same column.
std::string UsageText() {
  constexpr std::size_t kGap = 2;
  std::vector<std::string> left;
  std::size_t width = 0;
  for (const OptionSpec& option : kOptions) {
    // Options without a letter get six spaces, the width of "  -C, ", so their long names line up
    // with the others.
    std::string column = option.shortName != 0 ? std::string("  -") + option.shortName + ", " : "      ";
    column += "--" + std::string(option.longName);
    // An optional value is shown joined to the name, as in "--number[=START[:STEP]]", since its
    // valueName already holds the "="; a required one gets "=" added, as in "--directory=DIR".
    if (option.ValueIsOptional()) {
      column += std::string(option.valueName);
    } else if (option.TakesValue()) {
      column += "=" + std::string(option.valueName);
    }
    // The widest left column sets where every help text starts.
    width = std::max(width, column.size());
    left.push_back(std::move(column));
  }
  std::string options;
  for (std::size_t i = 0; i < left.size(); ++i) {
    // The table's texts are literals: each ends where its view does.
    std::string_view help = Translated(kOptions[i].help.data());
    // Pads each left column to the widest plus kGap spaces.
    options += left[i] + std::string(width + kGap - left[i].size(), ' ');
    // Each line feed in a help text starts a new line indented by width plus kGap, so a text
    // "a\nb" prints "a", then "b" under it; the text after the last line feed ends the entry.
    for (std::size_t end; (end = help.find('\n')) != std::string_view::npos; help.remove_prefix(end + 1)) {
      options += std::string(help.substr(0, end)) + "\n" + std::string(width + kGap, ' ');
    }
    options += std::string(help) + "\n";
  }
  // The option list sits between the fixed paragraphs, each followed by a blank line.
  return std::string(Translated("Usage: tesmar [OPTION]... [ENTRY]...\n"
                                  "Rename entries in place, each in its own directory.\n")) +
         "\n" + options + "\n" +
         Translated("With ENTRY operands, or names read from --files-from, only those entries\n"
                    "are renamed; with neither, every entry of the directory is but the hidden\n"
                    "ones (see --hidden). After --, every argument is an ENTRY, even one that\n"
                    "starts with -. An ENTRY with a path is renamed in its own directory, so\n"
                    "find . -name '*.JPG' -print0 | tesmar -0 --files-from - --case lower-ext\n"
                    "renames in several directories; tesmar never walks a tree itself, never\n"
                    "moves an entry to another directory and never replaces one.\n") + "\n" +
         Translated("A name's extension is its last full stop and what follows, unless only\n"
                    "full stops stand before it: .profile has none, a.tar.gz has .gz. A name\n"
                    "without an extension is all base name: --ext never matches it. Nothing\n"
                    "is trimmed, and any name but . and .. may be renamed.\n") + "\n" +
         Translated("Values are used literally, exactly as typed: no white space is trimmed,\n"
                    "so --find ' ' finds a space. Only --ext adds its full stop when missing\n"
                    "and ignores letter case.\n") + "\n" +
         Translated("The whole plan is checked before the first rename: when two entries would\n"
                    "get the same name, a new name is taken or cannot be a name, nothing is\n"
                    "renamed and every conflict is listed. --on-conflict=skip leaves alone the\n"
                    "entries that would share a name or take one that stays, and every rename\n"
                    "that waits on them, and renames the rest; --on-conflict=unique numbers\n"
                    "them apart instead, in the natural order of their names.\n") +
         Translated("Renames that wait on each other in a cycle, such as a swap of two names,\n"
                    "go through a temporary name; each entry is still said once.\n") + "\n" +
         Translated("Names in the output show \\ as \\\\; control and invisible characters,\n"
                    "bytes that are not UTF-8 and, where a name is quoted, ' as \\xHH.\n") + "\n" +
         Translated("Examples:\n"
                    "  tesmar --prefix 2026_ *.jpg     put 2026_ before the name of each JPEG\n"
                    "  tesmar --find ' ' --replace _   turn the spaces of every name into _\n"
                    "  tesmar -n --case lower-ext      show which extensions would be lower-cased,\n"
                    "  tesmar --case lower-ext         then lower-case them\n") + "\n" +
         Translated("Exit status: 0 done (also when nothing was renamed); 1 a rename or the\n"
                    "output failed part-way, or the file system cannot refuse to replace an\n"
                    "entry; 2 bad usage; 3 the directory cannot be entered or listed; 4 the\n"
                    "plan has conflicts (nothing renamed); 5 out of memory; 128+N stopped by\n"
                    "signal N (130 SIGINT, 143 SIGTERM, 129 SIGHUP) after the rename in\n"
                    "progress.\n");
}

ParseResult ParseCommandLine(const std::vector<std::string>& arguments) {
  ParseResult result;
  CommandLine& line = result.commandLine;

  // getopt_long wants a writable argv with the program's name first. The
  // leading "-" returns operands in place, in their order, whatever
  // POSIXLY_CORRECT says; ":" tells a missing value from other errors.
  std::vector<std::string> storage;
  // argv holds pointers into these strings, so storage must not change once they are taken;
  // reserving keeps the inserts from growing it again.
  storage.reserve(arguments.size() + 1);
  storage.emplace_back("tesmar");
  storage.insert(storage.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : storage) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // argc counts the program name and the arguments but not the null that ends argv.
  const int argc = static_cast<int>(storage.size());

  std::string shortOptions = "-:";
  std::vector<option> longOptions;
  for (std::size_t i = 0; i < std::size(kOptions); ++i) {
    const OptionSpec& spec = kOptions[i];
    // Only options with a letter join the short list: 'C' with the value "DIR" adds "C:", '0' with
    // none adds "0", and an optional value would add "::".
    if (spec.shortName != 0) {
      shortOptions += spec.shortName;
      if (spec.TakesValue()) shortOptions += spec.ValueIsOptional() ? "::" : ":";
    }
    // The same table decides has_arg for the long list, so short and long forms always agree on
    // whether they take a value.
    const int takes = spec.ValueIsOptional() ? optional_argument : spec.TakesValue() ? required_argument : no_argument;
    // With a null flag, getopt_long returns the option's CodeOf value, which FindByCode turns back
    // into its entry.
    longOptions.push_back(option{spec.longName.data(), takes, nullptr, CodeOf(i)});
  }
  // getopt_long reads the long options until an all-zero entry.
  longOptions.push_back(option{nullptr, 0, nullptr, 0});

  NumberingOrder order;
  const OptionSpec* nameOption = nullptr;  // the first option given that makes names
  // getopt_long prints nothing itself; every error is worded below instead.
  opterr = 0;
  optind = 0;  // a full restart, so that one process can parse again
  for (;;) {
    const int code = getopt_long(argc, argv.data(), shortOptions.c_str(), longOptions.data(), nullptr);
    if (code == -1) break;
    // Code 1 is an operand returned in place, made possible by the leading "-" of the short
    // options.
    if (code == 1) {
      result.error = AddEntry(optarg, line);
    } else if (code == ':') {
      // Only the last argument can lack its value.
      const std::string_view last = argv[argc - 1];
      // optopt holds the code of the option whose value is missing.
      const OptionSpec* spec = FindByCode(optopt);
      // Example: "-C" as the last argument is shown as "-C"; "--directory" or an option without a
      // letter is shown by its long name.
      const std::string shown = last.starts_with("--") || spec->shortName == 0
                                    ? "--" + std::string(spec->longName)
                                    : std::string("-") + spec->shortName;
      result.error = Format(Translated("option '%1' needs a value"), {shown});
    } else if (code == '?') {
      // optopt 0 marks a long option that getopt_long did not recognise; otherwise it holds a
      // code, known or not.
      const OptionSpec* spec = optopt == 0 ? nullptr : FindByCode(optopt);
      if (optopt == 0) {
        // optind already points past the argument just read, so optind - 1 is the failing one.
        result.error = LongOptionError(argv[optind - 1]);
      } else if (spec != nullptr) {
        // A known code here is a long option given "=VALUE" that takes none.
        result.error = Format(Translated("option '--%1' takes no value"), {spec->longName});
      } else {
        // An unknown letter has no entry, so the argument is rebuilt from optopt alone.
        result.error = Format(Translated("unknown option '%1'"), {ShownArgument(std::string("-") + static_cast<char>(optopt))});
      }
    } else {
      // Every other code is one of the CodeOf values passed in the long list.
      const OptionSpec& spec = *FindByCode(code);
      // Only the first option that makes names is kept, and CheckMapUse names it in its message.
      if (nameOption == nullptr && MakesNames(spec.id)) nameOption = &spec;
      // optarg is null for options without a value and for an optional value left out, so Apply
      // then gets "".
      result.error = Apply(spec, optarg != nullptr ? optarg : "", line, order);
    }
    // The first error ends the parse; the CommandLine returned with it is partly filled.
    if (!result.error.empty()) return result;
  }
  // What follows "--".
  for (int i = optind; i < argc; ++i) {
    // Each argument after "--" is an operand, even one that starts with "-".
    result.error = AddEntry(argv[i], line);
    if (!result.error.empty()) return result;
  }
  // The checks form one else-if chain, so only the first that matches reports, and the order
  // matters: --map, with its own checks, is tested before --null, --edit and the journal actions.
  if (line.quiet && line.verbose) {
    result.error = Translated("--quiet and --verbose cannot be used together");
  } else if (line.hidden && line.dialogRules) {
    result.error = Translated("--hidden and --dialog-rules cannot be used together: the dialog's rules take hidden entries");
  } else if (line.mapFrom) {
    result.error = CheckMapUse(line, nameOption);
  } else if (line.nullSeparated && !line.filesFrom) {
    result.error = Translated("--null applies only to the names read by --files-from or --map");
  } else if ((order.sortOrder || order.reverse) && !line.numbering) {
    result.error = Format(Translated("%1 applies only to the order of --number"), {order.sortOrder ? "--sort" : "--reverse"});
  } else if (line.edit) {
    result.error = CheckEditUse(line);
  } else if (line.undo || line.redo || line.history) {
    result.error = CheckJournalUse(line);
  }
  // Runs after the checks whatever they returned. Example: "--sort mtime --number=5" first gets
  // the numbering from --number, then its order set to mtime; reverse is always set, false unless
  // --reverse was given.
  if (line.numbering) {
    if (order.sortOrder) line.numbering->order = *order.sortOrder;
    line.numbering->reverse = order.reverse;
  }
  return result;
}

}  // namespace tesmar::cli
