#include "unicode_form.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/utypes.h>

#include <limits>
#include <new>

#include "unicode_runs.h"

namespace tesmar::cli {
namespace {


// Whether ICU did what it was asked. It refuses nothing but memory for a
// well-formed call; a text would then stay as it is rather than lose units.
bool Succeeded(UErrorCode status) {
  if (status == U_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
  return U_SUCCESS(status);
}

// ICU's own instance of form, made once for the process; null where ICU
// has none.
const icu::Normalizer2* NormalizerOf(UnicodeForm form) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = nullptr;
  switch (form) {
    case UnicodeForm::Nfc:
      normalizer = icu::Normalizer2::getNFCInstance(status);
      break;
    case UnicodeForm::Nfd:
      normalizer = icu::Normalizer2::getNFDInstance(status);
      break;
    case UnicodeForm::Nfkc:
      normalizer = icu::Normalizer2::getNFKCInstance(status);
      break;
    case UnicodeForm::Nfkd:
      normalizer = icu::Normalizer2::getNFKDInstance(status);
      break;
  }
  return Succeeded(status) ? normalizer : nullptr;
}

// Whether ICU can take text: a name is a few hundred units at most.
bool FitsIcu(TextView text) { return text.size() <= static_cast<std::size_t>(std::numeric_limits<int32_t>::max()); }

// A read-only alias of run for ICU: no copy.
icu::UnicodeString Alias(TextView run) {
  return icu::UnicodeString(false, run.data(), static_cast<int32_t>(run.size()));
}

// run, which holds no lone surrogate, in the form of normalizer.
void NormalizeRun(Text& run, const icu::Normalizer2& normalizer) {
  if (IsAsciiText(run) || !FitsIcu(run)) return;
  const icu::UnicodeString source = Alias(run);
  UErrorCode status = U_ZERO_ERROR;
  const int32_t inForm = normalizer.spanQuickCheckYes(source, status);
  if (!Succeeded(status) || inForm == source.length()) return;
  // What stands before the first character that may change is kept; the
  // rest is normalised onto it.
  icu::UnicodeString out(source, 0, inForm);
  normalizer.normalizeSecondAndAppend(out, source.tempSubString(inForm), status);
  if (!Succeeded(status) || out.isBogus()) return;
  run.assign(out.getBuffer(), static_cast<std::size_t>(out.length()));
}

}  // namespace

std::optional<UnicodeForm> UnicodeFormFromName(std::string_view name) {
  for (std::size_t i = 0; i < kUnicodeFormNames.size(); ++i) {
    if (name == kUnicodeFormNames[i]) return static_cast<UnicodeForm>(i);
  }
  return std::nullopt;
}

void unicode_form_detail::NormalizeNotAscii(Text& text, UnicodeForm form) {
  const icu::Normalizer2* normalizer = NormalizerOf(form);
  if (normalizer == nullptr) return;
  ChangeEachUnicodeRun(text, [&](Text& run) { NormalizeRun(run, *normalizer); });
}

bool IsInUnicodeForm(TextView text, UnicodeForm form) {
  if (IsAsciiText(text)) return true;
  const icu::Normalizer2* normalizer = NormalizerOf(form);
  if (normalizer == nullptr) return true;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t length = UnicodeRunFrom(text, at);
    if (length > 0 && FitsIcu(text.substr(at, length))) {
      UErrorCode status = U_ZERO_ERROR;
      const bool normalized = normalizer->isNormalized(Alias(text.substr(at, length)), status);
      if (Succeeded(status) && !normalized) return false;
    }
    at += length;
    while (at < text.size() && IsLoneSurrogateAt(text, at)) ++at;
  }
  return true;
}

}  // namespace tesmar::cli
