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
    found_ = false;
    ComputeNewNameOutcome(name, u"", options, probed_);
    return found_;
  }

  StepResult AppendReplaced(Text& out, TextView text, TextView /*name*/) override {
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

std::unique_ptr<PowerRename> PowerRename::Make(const NameRules& options, const PowerOptions& power,
                                               std::string& error) {
  error.clear();
  if (!power.regex && !power.numbering && !power.unicodeCase) return nullptr;
  std::unique_ptr<PowerRename> steps(new PowerRename());
  steps->find_ = options.findText;
  steps->replacement_ = options.replacementText;
  steps->regex_ = power.regex;
  steps->addsText_ = !options.prefix.empty() || !options.suffix.empty();
  steps->numbering_ = power.numbering;
  steps->unicodeCase_ = power.unicodeCase;
  if (steps->numbering_) {
    for (const auto& [text, option] : {std::pair{&options.prefix, "--prefix"}, std::pair{&options.suffix, "--suffix"}}) {
      error = CheckNumberedText(*text, option, false);
      if (!error.empty()) return nullptr;
    }
    error = CheckNumberedText(options.replacementText, "--replace", power.regex);
    if (!error.empty()) return nullptr;
  }
  // An empty pattern replaces nothing, as an empty find text does.
  if (power.regex && !options.findText.empty()) {
    steps->pattern_ = PatternRewriter::Make(options.findText, options.replacementText, error);
    if (!steps->pattern_) return nullptr;
  }
  return steps;
}

std::optional<StepsRefusal> PowerRename::StartFolder(const FolderToPlan& folder) {
  if (!numbering_) return std::nullopt;
  FindProbe probe(*this);
  RenameOptions probing = folder.options;
  probing.steps = &probe;
  TakesNumber takesNumber;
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
  UseNumbers(std::move(numbered.numbers));
  return std::nullopt;
}

StepsRefusal PowerRename::TakeRefusal() {
  StepsRefusal refusal;
  refusal.code = "replacement";
  refusal.message = refusal_;
  return refusal;
}

void PowerRename::AtListingPosition(std::size_t position) {
  byPosition_ = numbering_ && position != kNoListingPosition && numbers_.KnowsPositions();
  if (byPosition_) positionNumber_ = numbers_.AtPosition(position);
}

std::optional<std::uint64_t> PowerRename::NumberOf(TextView name) const {
  return byPosition_ ? positionNumber_ : numbers_.Of(name);
}

const Text* PowerRename::ReplacementFor(TextView name) {
  if (!numbering_) return &replacement_;
  const std::optional<std::uint64_t> number = NumberOf(name);
  if (!number) return nullptr;
  // The replacement depends on the number alone.
  if (replacedFor_ != number) {
    numberedReplacement_.clear();
    AppendNumbered(numberedReplacement_, replacement_, *number, regex_);
    replacedFor_ = number;
  }
  return &numberedReplacement_;
}

PatternRewriter::Match PowerRename::FindIn(TextView text) {
  if (pattern_) return pattern_->FindIn(text);
  if (regex_ || find_.empty() || text.find(find_) == TextView::npos) return PatternRewriter::Match::kNone;
  return PatternRewriter::Match::kFound;
}

StepResult PowerRename::AppendUnnumbered(Text& out, TextView text) {
  if (addsText_) return StepResult::NoNewName;
  switch (FindIn(text)) {
    case PatternRewriter::Match::kNone:
      out.append(text);
      return StepResult::Done;
    case PatternRewriter::Match::kFound:
      return StepResult::NoNewName;
    case PatternRewriter::Match::kLimitHit:
      return StepResult::GaveUp;
  }
  return StepResult::NoNewName;
}

StepResult PowerRename::AppendReplaced(Text& out, TextView text, TextView name) {
  const Text* replacement = ReplacementFor(name);
  if (replacement == nullptr) return AppendUnnumbered(out, text);
  if (!pattern_) {
    if (regex_) {
      out.append(text);
    } else {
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
      if (refusal_.empty()) refusal_ = std::move(error);
      return StepResult::Refused;
  }
  return StepResult::Refused;
}

void PowerRename::AppendAdded(Text& out, TextView added, TextView name) {
  if (!numbering_) {
    out.append(added);
    return;
  }
  // Without a number the entry keeps its name: AppendReplaced says so.
  if (const std::optional<std::uint64_t> number = NumberOf(name)) AppendNumbered(out, added, *number, false);
}

void PowerRename::ChangeCase(Text& text, bool upper) {
  if (unicodeCase_) {
    ChangeUnicodeCase(text, upper);
    return;
  }
  for (char16_t& unit : text) unit = upper ? ToUpperAscii(unit) : ToLowerAscii(unit);
}

}  // namespace tesmar::cli
