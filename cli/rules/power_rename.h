// The command line's own steps of the new-name rules: --regex, --number,
// --unicode-case, --translit and the placeholders of values from files, put into the
// engine through RenameOptions::steps.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "numbering.h"
#include "pattern_rewrite.h"
#include "placeholders.h"
#include "tesmar/name_rules.h"
#include "transliteration.h"

namespace tesmar::cli {

struct PowerOptions {
  bool regex = false;                         // --regex
  std::optional<NumberingOptions> numbering;  // --number (and --sort, --reverse)
  bool unicodeCase = false;                   // --unicode-case
  std::optional<std::string> translit;        // --translit: the transform's ID, as typed
};

// Reads what wanted asks for of the entry name of the folder being planned.
using MetadataReader = std::function<EntryMetadata(TextView name, const MetadataWanted& wanted)>;

// An entry whose new name shows a value that its file does not give: it
// keeps its name.
struct MissingValue {
  Text entry;
  Text placeholder;  // as typed, "{taken}"
  MetadataMiss miss = MetadataMiss::None;
};

// The texts of --prefix, --suffix and --replace as the rules' own steps
// take them where no placeholder asks for steps: "{{" is "{".
void UseLiteralTexts(NameRules& rules);

class PowerRename final : public NameSteps {
 public:
  // Checks and compiles what options and power ask for; null when neither
  // power nor a placeholder asks for anything, so that the rules' own steps
  // stay (with UseLiteralTexts). On failure returns null
  // and sets error to a text for after "tesmar: ". The texts of options are
  // copied: options need not outlive the steps.
  static std::unique_ptr<PowerRename> Make(const NameRules& options, const PowerOptions& power,
                                           std::string& error);

  // The numbers of the folder about to be planned (NumberEntries over the
  // listing that the plan is made from, in the same order), as StartFolder
  // makes them. With numbering, an entry without a number keeps its name
  // where its new name would show one.
  void UseNumbers(EntryNumbers numbers) {
    numbers_ = std::move(numbers);
    replacedFor_.reset();
  }

  // What the placeholders ask of the entries' files; nothing: no entry is
  // read.
  const MetadataWanted& Wanted() const { return wanted_; }

  // How the entries of the folder about to be planned are read; none: each
  // value is missing.
  void ReadMetadataBy(MetadataReader reader) {
    reader_ = std::move(reader);
    entryRead_ = false;
  }

  // The entries planned since the last TakeMissing whose new names show a
  // value that their files lack, in the order they were planned.
  const std::vector<MissingValue>& Missing() const { return missing_; }
  std::vector<MissingValue> TakeMissing() { return std::exchange(missing_, {}); }

  // Empty, or why PCRE2 refused the replacement at a match (an error for
  // after "tesmar: "); the names it refused have kept their names, and the
  // run must rename nothing.
  const std::string& Refusal() const { return refusal_; }

  // Whether the find matches in text, a part of a name: a plain find
  // anywhere, a pattern where PatternRewriter::FindIn says so. An empty
  // find matches nothing.
  PatternRewriter::Match FindIn(TextView text);

  // With --number: the folder's numbers, or why it cannot be numbered. Only
  // the entries whose new names show a number are counted: with a prefix or
  // a suffix every qualifying entry, else those where the find matches.
  // A pattern that gives up on a name counts it: that name stops the plan
  // as a conflict anyway.
  std::optional<StepsRefusal> StartFolder(const FolderToPlan& folder) override;
  StepResult AppendReplaced(Text& out, TextView text, TextView name) override;
  void AppendAdded(Text& out, TextView added, TextView name) override;
  void ChangeCase(Text& text, bool upper) override;
  // --translit, on the composed base name before its case.
  void ChangeComposedBase(Text& composed) override;
  void AtListingPosition(std::size_t position) override;
  StepsRefusal TakeRefusal() override;

 private:
  PowerRename() = default;
  // The number of entry name: by its listing position where the numbers
  // know it, else by its name.
  std::optional<std::uint64_t> NumberOf(TextView name) const;
  // The replacement as it stands for entry name; null when the entry has
  // no number.
  const Text* ReplacementFor(TextView name);
  // AppendReplaced for an entry without a number: text as it is, where
  // neither an added text nor the find would have shown the number.
  StepResult AppendUnnumbered(Text& out, TextView text);
  // The template of added, the prefix or the suffix.
  const NameTemplate& AddedTemplate(TextView added) const;
  // What the file of entry name gives, read once for the entry.
  const EntryMetadata& MetadataOf(TextView name);
  // NoNewName, noted in missing_, where the new name of entry name would
  // show a value that its file lacks: in an added text or, where replaces
  // (the find matches in the part being replaced), in the replacement.
  StepResult CheckValues(TextView name, bool replaces);

  Text find_;
  Text prefixText_;
  Text suffixText_;
  NameTemplate prefix_;
  NameTemplate suffix_;
  NameTemplate replacement_;
  MetadataWanted wanted_;
  MetadataReader reader_;
  // The entry whose file was read last.
  Text entryName_;
  EntryMetadata entry_;
  bool entryRead_ = false;
  std::vector<MissingValue> missing_;
  std::unique_ptr<PatternRewriter> pattern_;  // null: the plain find
  bool regex_ = false;
  bool addsText_ = false;  // a prefix or a suffix
  std::optional<NumberingOptions> numbering_;
  bool unicodeCase_ = false;
  std::unique_ptr<Transliteration> translit_;  // null: no --translit
  EntryNumbers numbers_;
  // The number of the entry at the listing position last told, where the
  // numbers know positions.
  std::optional<std::uint64_t> positionNumber_;
  bool byPosition_ = false;
  // The number whose replacement numberedReplacement_ holds: the base name
  // and the extension of one entry ask in turn.
  std::optional<std::uint64_t> replacedFor_;
  Text numberedReplacement_;
  std::string refusal_;
};

}  // namespace tesmar::cli
