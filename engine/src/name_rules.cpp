#include "tesmar/name_rules.h"

#include <algorithm>
#include <cstring>

namespace tesmar {

CaseMode CaseModeFromText(TextView text) {
  for (std::size_t position = 0; position < kCaseModeTexts.size(); ++position) {
    if (TextEquals(text, kCaseModeTexts[position])) return static_cast<CaseMode>(position);
  }
  return CaseMode::NoCaseChange;
}

namespace {

struct SplitView {
  TextView baseName;
  TextView extension;
};

// The dialog's split of SplitEntryName, as views of name.
SplitView DialogSplitView(TextView name) {
  // FindLast, written out here: a name's last full stop is near its end.
  std::size_t dot = name.size();
  while (dot > 0 && name[dot - 1] != u'.') --dot;
  if (dot == 0) return SplitView{TextView(), name};
  --dot;
  const TextView base = name.substr(0, dot);
  // A visible ASCII unit is no white space: most base names need no trim.
  const auto visible = [](char16_t unit) { return unit > 0x20 && unit < 0x7F; };
  if (!base.empty() && visible(base.front()) && visible(base.back())) return SplitView{base, name.substr(dot)};
  return SplitView{TrimmedView(base), name.substr(dot)};
}

// The command line's split, as views of name: nothing is trimmed, and a
// last full stop with only full stops before it starts no extension.
SplitView CommandLineSplitView(TextView name) {
  std::size_t dot = name.size();
  while (dot > 0 && name[dot - 1] != u'.') --dot;
  if (dot == 0) return SplitView{name, TextView()};
  --dot;
  // Only a name that starts with a full stop can have nothing else before
  // its last one.
  if (name.front() == u'.') {
    std::size_t stops = 1;
    while (stops < dot && name[stops] == u'.') ++stops;
    if (stops >= dot) return SplitView{name, TextView()};
  }
  return SplitView{name.substr(0, dot), name.substr(dot)};
}

template <NameRuleSet Rules>
SplitView SplitNameView(TextView name) {
  if constexpr (Rules == NameRuleSet::Dialog) {
    return DialogSplitView(name);
  } else {
    return CommandLineSplitView(name);
  }
}

bool IsDotEntry(TextView name) { return name == u"." || name == u".."; }

bool EqualsLowered(TextView lowerText, TextView text) {
  if (lowerText.size() != text.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (ToLowerAscii(text[i]) != lowerText[i]) return false;
  }
  return true;
}

// Copies text to out and returns its end. Four units at a time, the last
// four overlapping the ones before: the pieces of a name are a few units
// long, and a call to copy them would cost more than the copy.
char16_t* CopyUnits(TextView text, char16_t* out) {
  const std::size_t count = text.size();
  if (count < 4) {
    for (std::size_t i = 0; i < count; ++i) out[i] = text[i];
    return out + count;
  }
  constexpr std::size_t kWord = 4 * sizeof(char16_t);
  for (std::size_t i = 0; i + 4 < count; i += 4) std::memcpy(out + i, text.data() + i, kWord);
  std::memcpy(out + count - 4, text.data() + count - 4, kWord);
  return out + count;
}

// ToLowerAscii or ToUpperAscii on text[from, end), in place.
void ChangeCase(Text& text, std::size_t from, bool upper) {
  for (std::size_t i = from; i < text.size(); ++i) {
    text[i] = upper ? ToUpperAscii(text[i]) : ToLowerAscii(text[i]);
  }
}

// The qualifying tests of ComputeNewName, in their order: NewName when the
// entry qualifies.
template <NameRuleSet Rules>
NameOutcome Qualifies(TextView name, const SplitView& split, TextView ownName, const RenameOptions& options) {
  if (TextEquals(name, ownName)) return NameOutcome::OwnFile;
  if constexpr (Rules == NameRuleSet::CommandLine) {
    // Only the empty name has an empty base name here.
    if (split.baseName.empty()) return NameOutcome::NoBaseName;
    if (name.front() == u'.') {
      if (IsDotEntry(name)) return NameOutcome::DotEntry;
      if (options.leaveHidden) return NameOutcome::Hidden;
    }
  } else {
    if (split.baseName.empty()) return NameOutcome::NoBaseName;
    if (split.extension.empty()) return NameOutcome::NoBaseName;
  }
  if (!options.extensionFilter.empty() && !EqualsLowered(options.extensionFilter, split.extension)) {
    return NameOutcome::OtherExtension;
  }
  return NameOutcome::NewName;
}

NameOutcome OutcomeOf(StepResult result) {
  switch (result) {
    case StepResult::Done:
      return NameOutcome::NewName;
    case StepResult::NoNewName:
      return NameOutcome::NoNewName;
    case StepResult::GaveUp:
      return NameOutcome::GaveUp;
    case StepResult::Refused:
      return NameOutcome::Refused;
  }
  return NameOutcome::NoNewName;
}

// The new name by the rules' own steps, before its case is changed: the
// pieces joined, the find replaced. Returns the length of the composed
// base name, which the extension follows. Inlined: the plain run's rules
// pay for no call.
[[gnu::always_inline]] inline std::size_t ComposeByRules(const SplitView& split, const RenameOptions& options,
                                                        Text& newName) {
  if (options.findText.empty()) {
    // Nothing to replace: the length is known, and the pieces are copied
    // into place.
    const TextView pieces[] = {options.prefix, split.baseName, options.suffix, split.extension};
    newName.resize(pieces[0].size() + pieces[1].size() + pieces[2].size() + pieces[3].size());
    char16_t* out = newName.data();
    for (const TextView piece : pieces) out = CopyUnits(piece, out);
    return newName.size() - split.extension.size();
  }
  newName.clear();
  newName.reserve(options.prefix.size() + split.baseName.size() + options.suffix.size() + split.extension.size() +
                  2 * options.replacementText.size());
  newName.append(options.prefix);
  AppendReplaceAll(newName, split.baseName, options.findText, options.replacementText);
  newName.append(options.suffix);
  const std::size_t composedSize = newName.size();
  if (options.replaceInExtension) {
    AppendReplaceAll(newName, split.extension, options.findText, options.replacementText);
  } else {
    newName.append(split.extension);
  }
  return composedSize;
}

// The composed base name (prefix, base name with the find replaced,
// suffix) and, where the replacement applies to it, the extension, by the
// front end's steps. Anything but Done: the entry keeps its name.
StepResult ComposeBySteps(TextView name, const SplitView& split, const RenameOptions& options, NameSteps& steps,
                          Text& composed, Text& extension) {
  steps.AppendAdded(composed, options.prefix, name);
  if (const StepResult result = steps.AppendReplaced(composed, split.baseName, name); result != StepResult::Done) {
    return result;
  }
  steps.AppendAdded(composed, options.suffix, name);
  if (options.replaceInExtension) return steps.AppendReplaced(extension, split.extension, name);
  return StepResult::Done;
}

// ComputeNewNameOutcome with a front end's steps: the same order, each part
// of the name built apart, as a case change may change its length.
[[gnu::noinline]] NameOutcome ComputeInParts(TextView name, const SplitView& split, const RenameOptions& options,
                                             NameSteps& steps, Text& composed) {
  composed.clear();
  Text extension;  // where a step changes it apart; else it is copied as it is
  if (const StepResult result = ComposeBySteps(name, split, options, steps, composed, extension);
      result != StepResult::Done) {
    return OutcomeOf(result);
  }
  if (!options.replaceInExtension) extension = split.extension;
  if (composed.empty()) return NameOutcome::EmptyBaseName;
  if (steps.ChangesComposedBases()) {
    steps.ChangeComposedBase(composed);
    if (composed.empty()) return NameOutcome::EmptyBaseName;
  }
  const bool wholeName = options.caseMode == CaseMode::LowerName || options.caseMode == CaseMode::UpperName;
  const bool upper = options.caseMode == CaseMode::UpperName || options.caseMode == CaseMode::UpperExtension;
  if (wholeName) steps.ChangeCase(composed, upper);
  if (options.caseMode != CaseMode::NoCaseChange) steps.ChangeCase(extension, upper);
  composed.append(extension);
  if (steps.FinishesNames()) steps.FinishName(composed);
  return TextEquals(composed, name) ? NameOutcome::Unchanged : NameOutcome::NewName;
}

// The same, where the rules compose the whole name and no case changes:
// only the last step is the front end's. Apart from ComputeInParts, so that
// neither road pays for the other's frame.
[[gnu::noinline]] NameOutcome ComputeFinishedByRules(TextView name, const SplitView& split,
                                                     const RenameOptions& options, NameSteps& steps, Text& newName) {
  if (ComposeByRules(split, options, newName) == 0) return NameOutcome::EmptyBaseName;
  if (steps.FinishesNames()) steps.FinishName(newName);
  return TextEquals(newName, name) ? NameOutcome::Unchanged : NameOutcome::NewName;
}

inline NameOutcome ComputeWithSteps(TextView name, const SplitView& split, const RenameOptions& options,
                                    NameSteps& steps, Text& newName) {
  if (options.caseMode == CaseMode::NoCaseChange && steps.ComposesAsTheRules()) {
    return ComputeFinishedByRules(name, split, options, steps, newName);
  }
  return ComputeInParts(name, split, options, steps, newName);
}

}  // namespace

bool QualifiesForNewName(TextView name, TextView ownName, const RenameOptions& options) {
  if (SkipsAsShort(name.size(), options)) return false;
  if (options.ruleSet == NameRuleSet::Dialog) {
    return Qualifies<NameRuleSet::Dialog>(name, DialogSplitView(name), ownName, options) == NameOutcome::NewName;
  }
  return Qualifies<NameRuleSet::CommandLine>(name, CommandLineSplitView(name), ownName, options) ==
         NameOutcome::NewName;
}

SplitName SplitEntryName(TextView name) { return SplitEntryName(name, NameRuleSet::Dialog); }

SplitName SplitEntryName(TextView name, NameRuleSet rules) {
  const SplitView split = rules == NameRuleSet::Dialog ? DialogSplitView(name) : CommandLineSplitView(name);
  return SplitName{Text(split.baseName), Text(split.extension)};
}

std::optional<Text> ComputeNewName(TextView name, TextView ownName, const RenameOptions& options) {
  Text newName;
  if (!ComputeNewNameInto(name, ownName, options, newName)) return std::nullopt;
  return newName;
}

bool ComputeNewNameInto(TextView name, TextView ownName, const RenameOptions& options, Text& newName) {
  return ComputeNewNameOutcome(name, ownName, options, newName) == NameOutcome::NewName;
}

namespace {

// The same steps as the rules read (replace, add prefix and suffix, change
// case, compare), made in one text, whose memory is reused from call to call.
template <NameRuleSet Rules>
NameOutcome ComputeOutcome(TextView name, TextView ownName, const RenameOptions& options, Text& newName) {
  const SplitView split = SplitNameView<Rules>(name);
  if (const NameOutcome qualified = Qualifies<Rules>(name, split, ownName, options);
      qualified != NameOutcome::NewName) {
    return qualified;
  }
  if (options.steps != nullptr) return ComputeWithSteps(name, split, options, *options.steps, newName);

  const std::size_t composedSize = ComposeByRules(split, options, newName);

  switch (options.caseMode) {
    case CaseMode::NoCaseChange:
      break;
    case CaseMode::LowerExtension:
      ChangeCase(newName, composedSize, false);
      break;
    case CaseMode::UpperExtension:
      ChangeCase(newName, composedSize, true);
      break;
    case CaseMode::LowerName:
      ChangeCase(newName, 0, false);
      break;
    case CaseMode::UpperName:
      ChangeCase(newName, 0, true);
      break;
  }

  if (composedSize == 0) return NameOutcome::EmptyBaseName;
  return TextEquals(newName, name) ? NameOutcome::Unchanged : NameOutcome::NewName;
}

}  // namespace

// The rule set is chosen once a name: each set's steps are compiled apart.
NameOutcome ComputeNewNameOutcome(TextView name, TextView ownName, const RenameOptions& options, Text& newName) {
  if (options.ruleSet == NameRuleSet::Dialog) {
    return ComputeOutcome<NameRuleSet::Dialog>(name, ownName, options, newName);
  }
  return ComputeOutcome<NameRuleSet::CommandLine>(name, ownName, options, newName);
}

}  // namespace tesmar
