/*
 * Carries out the rename rules' step hooks for the extended options: placeholders in --prefix,
 * --suffix and --replace, numbering, regex patterns, Unicode case, transliteration and
 * normalization. Make reads the three texts into NameTemplates and returns nullptr when none of
 * these options is used or when reading fails, with error set only in the second case. For each
 * folder, StartFolder numbers the entries, using FindProbe to learn which names the find matches.
 * For each entry, AtListingPosition may fix the number by position, and AppendReplaced and
 * AppendAdded then write the text, reading file values once per name through MetadataOf.
 */
#include "power_rename.h"

#include "unicode_case.h"

namespace tesmar::cli {
namespace {

// Steps that only note whether the find matches a part of a name that the
// rules replace in, so that the parts are split exactly as for the rename.
class FindProbe final : public NameSteps {
 public:
  explicit FindProbe(PowerRename& steps) : steps_(steps) {}

  // Whether the find matched in name, a qualifying entry.
  bool MatchesIn(TextView name, const RenameOptions& options) {
    // The rules' own composition runs with these hooks, so every part the rules replace in reaches
    // AppendReplaced below. Only found_ is kept, and the text written into probed_ is not used.
    found_ = false;
    ComputeNewNameOutcome(name, u"", options, probed_);
    return found_;
  }

  StepResult AppendReplaced(Text& out, TextView text, TextView /*name*/) override {
    // After the first match, no further part is searched. A kLimitHit also counts as a match.
    if (!found_) found_ = steps_.FindIn(text) != PatternRewriter::Match::kNone;
    out.append(text);
    return StepResult::Done;
  }
  void AppendAdded(Text& /*out*/, TextView /*added*/, TextView /*name*/) override {}
  void ChangeCase(Text& /*text*/, bool /*upper*/) override {}

 private:
  PowerRename& steps_;
  bool found_ = false;
  Text probed_;
};

}  // namespace

void UseLiteralTexts(NameRules& rules) {
  // Each text that reads is replaced by its Constant(). A text that Read refuses stays as it is.
  for (Text* text : {&rules.prefix, &rules.suffix, &rules.replacementText}) {
    std::string error;
    if (std::optional<NameTemplate> read = NameTemplate::Read(*text, "", false, false, error)) {
      *text = read->Constant();
    }
  }
}

std::unique_ptr<PowerRename> PowerRename::Make(const NameRules& options, const PowerOptions& power,
                                               std::string& error) {
  // Read fails whenever error is not empty, so error must start empty.
  error.clear();
  const bool numbering = power.numbering.has_value();
  std::optional<NameTemplate> prefix = NameTemplate::Read(options.prefix, "--prefix", numbering, false, error);
  if (!prefix) return nullptr;
  std::optional<NameTemplate> suffix = NameTemplate::Read(options.suffix, "--suffix", numbering, false, error);
  if (!suffix) return nullptr;
  std::optional<NameTemplate> replacement =
      NameTemplate::Read(options.replacementText, "--replace", numbering, power.regex, error);
  if (!replacement) return nullptr;
  const bool placeholders = !prefix->IsConstant() || !suffix->IsConstant() || !replacement->IsConstant();
  // A nullptr with an empty error means the plain rules are enough.
  if (!power.regex && !numbering && !power.unicodeCase && !power.translit && !power.normalize && !placeholders) {
    return nullptr;
  }
  std::unique_ptr<PowerRename> steps(new PowerRename());
  steps->find_ = options.findText;
  steps->prefixText_ = options.prefix;
  steps->suffixText_ = options.suffix;
  steps->prefix_ = std::move(*prefix);
  steps->suffix_ = std::move(*suffix);
  steps->replacement_ = std::move(*replacement);
  // The values to read from a file are the union of those the three templates need.
  for (const NameTemplate* read : {&steps->prefix_, &steps->suffix_, &steps->replacement_}) {
    steps->wanted_.taken = steps->wanted_.taken || read->Wanted().taken;
    steps->wanted_.mtime = steps->wanted_.mtime || read->Wanted().mtime;
    steps->wanted_.audio = steps->wanted_.audio || read->Wanted().audio;
  }
  steps->regex_ = power.regex;
  // Taken from the raw texts: any non-empty prefix or suffix counts, whether or not it holds a
  // placeholder.
  steps->addsText_ = !options.prefix.empty() || !options.suffix.empty();
  steps->numbering_ = power.numbering;
  steps->unicodeCase_ = power.unicodeCase;
  if (power.translit) {
    steps->translit_ = Transliteration::Make(*power.translit, error);
    if (!steps->translit_) return nullptr;
  }
  steps->normalize_ = power.normalize;
  // Without a pattern, numbers or values from files, and with texts that
  // stand for themselves, each name is composed as the rules' own steps do.
  // --translit changes the composed base name, which the rules never do.
  const bool literalTexts = steps->prefix_.Constant() == options.prefix && steps->suffix_.Constant() == options.suffix &&
                            steps->replacement_.Constant() == options.replacementText;
  steps->ChangeComposedBases(steps->translit_ != nullptr);
  steps->FinishNames(steps->normalize_.has_value());
  steps->ComposeAsTheRules(!power.regex && !numbering && !placeholders && !power.translit && literalTexts);
  // An empty pattern replaces nothing, as an empty find text does.
  if (power.regex && !options.findText.empty()) {
    // With a regex and an empty find, pattern_ stays null, FindIn finds nothing, and
    // AppendReplaced copies each part unchanged.
    steps->pattern_ = PatternRewriter::Make(options.findText, options.replacementText, error);
    if (!steps->pattern_) return nullptr;
  }
  return steps;
}

std::optional<StepsRefusal> PowerRename::StartFolder(const FolderToPlan& folder) {
  // Another folder may hold an entry of the same name.
  entryRead_ = false;
  if (!numbering_) return std::nullopt;
  FindProbe probe(*this);
  // The probe runs on a copy of the folder's options whose hooks are the probe.
  RenameOptions probing = folder.options;
  probing.steps = &probe;
  TakesNumber takesNumber;
  // When no prefix or suffix is added, only names the find matches take a number. takesNumber
  // captures probe and probing by reference, so it must not outlive this call.
  if (!addsText_) takesNumber = [&](TextView name) { return probe.MatchesIn(name, probing); };
  NumberingResult numbered =
      NumberEntries(folder.entries, folder.options, folder.ownFile, *numbering_, folder.facts, takesNumber);
  StepsRefusal refusal;
  if (numbered.unreadable) {
    refusal.kind = StepsRefusal::Kind::UnreadableEntry;
    refusal.entry = std::move(*numbered.unreadable);
    refusal.error = numbered.unreadableError;
    return refusal;
  }
  if (!numbered.error.empty()) {
    refusal.code = "numbering";
    refusal.message = std::move(numbered.error);
    return refusal;
  }
  // The numbers are kept only when no entry was unreadable and numbering reported no error.
  UseNumbers(std::move(numbered.numbers));
  return std::nullopt;
}

StepsRefusal PowerRename::TakeRefusal() {
  StepsRefusal refusal;
  refusal.code = "replacement";
  // This is the first message AppendReplaced recorded, because later refusals do not overwrite it.
  refusal.message = refusal_;
  return refusal;
}

void PowerRename::AtListingPosition(std::size_t position) {
  // Numbering by position needs numbering, a real listing position, and numbers that know
  // positions. Otherwise NumberOf looks the number up by name.
  byPosition_ = numbering_ && position != kNoListingPosition && numbers_.KnowsPositions();
  if (byPosition_) positionNumber_ = numbers_.AtPosition(position);
}

std::optional<std::uint64_t> PowerRename::NumberOf(TextView name) const {
  return byPosition_ ? positionNumber_ : numbers_.Of(name);
}

const Text* PowerRename::ReplacementFor(TextView name) {
  // When the replacement needs no number, no value and no pattern work, every call returns the
  // same constant text.
  if (replacement_.IsConstant()) return &replacement_.Constant();
  std::uint64_t number = 0;
  if (replacement_.ShowsNumber()) {
    const std::optional<std::uint64_t> numbered = NumberOf(name);
    // An entry without a number gets no replacement, and the caller leaves the part as
    // AppendUnnumbered decides.
    if (!numbered) return nullptr;
    number = *numbered;
  }
  if (replacement_.Wanted().Any()) {
    // The file's values change from entry to entry.
    replacedFor_.reset();
    numberedReplacement_.clear();
    replacement_.Append(numberedReplacement_, number, MetadataOf(name));
    return &numberedReplacement_;
  }
  // Else the replacement depends on the number alone.
  if (replacedFor_ != number) {
    numberedReplacement_.clear();
    replacement_.Append(numberedReplacement_, number, entry_);
    replacedFor_ = number;
  }
  return &numberedReplacement_;
}

const NameTemplate& PowerRename::AddedTemplate(TextView added) const {
  return added == TextView(prefixText_) ? prefix_ : suffix_;
}

const EntryMetadata& PowerRename::MetadataOf(TextView name) {
  // A file is read once per name, until the name changes or StartFolder clears entryRead_.
  if (!entryRead_ || entryName_ != name) {
    entryName_.assign(name);
    if (reader_) {
      entry_ = reader_(name, wanted_);
    } else {
      entry_ = EntryMetadata();
      // Without a reader, every value counts as missing for the reason CannotOpen.
      entry_.miss = MetadataMiss::CannotOpen;
    }
    entryRead_ = true;
  }
  return entry_;
}

StepResult PowerRename::CheckValues(TextView name, bool replaces) {
  if (!prefix_.Wanted().Any() && !suffix_.Wanted().Any() && !replaces) return StepResult::Done;
  const EntryMetadata& metadata = MetadataOf(name);
  // The added texts are checked with the base name, which comes first.
  TextView missing = prefix_.FirstMissing(metadata);
  if (missing.empty()) missing = suffix_.FirstMissing(metadata);
  if (missing.empty() && replaces) missing = replacement_.FirstMissing(metadata);
  if (missing.empty()) return StepResult::Done;
  missing_.push_back(MissingValue{Text(name), Text(missing), metadata.miss});
  // An entry with a missing value gets no new name, and its record is kept in missing_.
  return StepResult::NoNewName;
}

PatternRewriter::Match PowerRename::FindIn(TextView text) {
  if (pattern_) return pattern_->FindIn(text);
  // A literal find matches anywhere in the text. An empty find, or a regex with no pattern,
  // matches nothing, and only a pattern can hit its limit.
  if (regex_ || find_.empty() || text.find(find_) == TextView::npos) return PatternRewriter::Match::kNone;
  return PatternRewriter::Match::kFound;
}

StepResult PowerRename::AppendUnnumbered(Text& out, TextView text) {
  // An entry without a number keeps its name whenever a prefix or suffix would be added.
  if (addsText_) return StepResult::NoNewName;
  switch (FindIn(text)) {
    case PatternRewriter::Match::kNone:
      out.append(text);
      return StepResult::Done;
    case PatternRewriter::Match::kFound:
      // A part the find matches, in an entry without a number, leaves the whole entry without a
      // new name.
      return StepResult::NoNewName;
    case PatternRewriter::Match::kLimitHit:
      return StepResult::GaveUp;
  }
  return StepResult::NoNewName;
}

StepResult PowerRename::AppendReplaced(Text& out, TextView text, TextView name) {
  // Numbering comes first: an entry without a number never has its file read.
  if (numbering_ && !NumberOf(name)) return AppendUnnumbered(out, text);
  if (wanted_.Any()) {
    // Where the find does not match, the replacement's values are not
    // asked for.
    const PatternRewriter::Match found =
        replacement_.Wanted().Any() ? FindIn(text) : PatternRewriter::Match::kNone;
    if (const StepResult checked = CheckValues(name, found == PatternRewriter::Match::kFound);
        checked != StepResult::Done) {
      return checked;
    }
    // Where the find does not match, the part is copied, and the replacement is never built from
    // values.
    if (replacement_.Wanted().Any() && found == PatternRewriter::Match::kNone) {
      out.append(text);
      return StepResult::Done;
    }
  }
  const Text* replacement = ReplacementFor(name);
  if (replacement == nullptr) return AppendUnnumbered(out, text);
  if (!pattern_) {
    if (regex_) {
      out.append(text);
    } else {
      // Each occurrence of the find text is replaced by the replacement.
      AppendReplaceAll(out, text, find_, *replacement);
    }
    return StepResult::Done;
  }
  std::string error;
  switch (pattern_->AppendRewritten(out, text, *replacement, error)) {
    case PatternRewriter::Outcome::kDone:
      return StepResult::Done;
    case PatternRewriter::Outcome::kLimitHit:
      return StepResult::GaveUp;
    case PatternRewriter::Outcome::kRefused:
      // Only the first refusal message is kept, for TakeRefusal.
      if (refusal_.empty()) refusal_ = std::move(error);
      return StepResult::Refused;
  }
  return StepResult::Refused;
}

void PowerRename::AppendAdded(Text& out, TextView added, TextView name) {
  // The template is chosen by comparing added with the raw prefix text: a match picks the prefix,
  // and anything else the suffix.
  const NameTemplate& read = AddedTemplate(added);
  std::uint64_t number = 0;
  if (numbering_) {
    // Without a number the entry keeps its name: AppendReplaced says so.
    const std::optional<std::uint64_t> numbered = NumberOf(name);
    if (!numbered) return;
    number = *numbered;
  }
  if (read.IsConstant()) {
    out.append(read.Constant());
    return;
  }
  // entry_ only fills the argument when this template reads no values, so no file is read for it.
  read.Append(out, number, read.Wanted().Any() ? MetadataOf(name) : entry_);
}

void PowerRename::ChangeCase(Text& text, bool upper) {
  if (unicodeCase_) {
    ChangeUnicodeCase(text, upper);
    return;
  }
  // Without --unicode-case, only ASCII letters change case, one unit at a time.
  for (char16_t& unit : text) unit = upper ? ToUpperAscii(unit) : ToLowerAscii(unit);
}

void PowerRename::ChangeComposedBase(Text& composed) {
  if (translit_) translit_->Change(composed);
}

void PowerRename::FinishName(Text& newName) {
  if (normalize_) NormalizeUnicodeForm(newName, *normalize_);
}

}  // namespace tesmar::cli
