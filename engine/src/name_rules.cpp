#include "tesmar/name_rules.h"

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

// The split of SplitEntryName, as views of name.
SplitView SplitNameView(TextView name) {
  const Position p = FindLast(name, u'.');
  if (p == kNotFound) return SplitView{TextView(), name};
  const auto dot = static_cast<std::size_t>(p);
  return SplitView{TrimmedView(name.substr(0, dot)), name.substr(dot)};
}

bool EqualsLowered(TextView lowerText, TextView text) {
  if (lowerText.size() != text.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (ToLowerAscii(text[i]) != lowerText[i]) return false;
  }
  return true;
}

// ToLowerAscii or ToUpperAscii on text[from, end), in place.
void ChangeCase(Text& text, std::size_t from, bool upper) {
  for (std::size_t i = from; i < text.size(); ++i) {
    text[i] = upper ? ToUpperAscii(text[i]) : ToLowerAscii(text[i]);
  }
}

}  // namespace

SplitName SplitEntryName(TextView name) {
  const SplitView split = SplitNameView(name);
  return SplitName{Text(split.baseName), Text(split.extension)};
}

// The same steps as the rules read (replace, add prefix and suffix, change
// case, compare), made in one text: a name costs one allocation, not eight.
std::optional<Text> ComputeNewName(TextView name, TextView ownName, const RenameOptions& options) {
  const SplitView split = SplitNameView(name);

  if (TextEquals(name, ownName)) return std::nullopt;
  if (split.baseName.empty()) return std::nullopt;
  if (split.extension.empty()) return std::nullopt;
  if (!options.extensionFilter.empty() && !EqualsLowered(options.extensionFilter, split.extension)) {
    return std::nullopt;
  }

  Text newName;
  newName.reserve(options.prefix.size() + split.baseName.size() + options.suffix.size() +
                  split.extension.size() + 2 * options.replacementText.size());
  newName.append(options.prefix);
  AppendReplaceAll(newName, split.baseName, options.findText, options.replacementText);
  newName.append(options.suffix);
  const std::size_t composedSize = newName.size();
  if (options.replaceInExtension) {
    AppendReplaceAll(newName, split.extension, options.findText, options.replacementText);
  } else {
    newName.append(split.extension);
  }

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

  if (composedSize == 0) return std::nullopt;
  if (TextEquals(newName, name)) return std::nullopt;
  return newName;
}

}  // namespace tesmar
