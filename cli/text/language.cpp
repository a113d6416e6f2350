#include "language.h"

#include <libintl.h>
#include <locale.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include "program_prefix.h"

namespace tesmar::cli {

namespace {

constexpr const char* kTextDomain = "tesmar";

bool english = false;

// share/locale beside the program's folder: from /p/bin/tesmar, /p/share/locale.
std::string CatalogFolder() {
  if (const std::optional<std::filesystem::path> prefix = ProgramPrefix()) {
    std::filesystem::path folder = *prefix / "share" / "locale";
    std::error_code error;
    if (std::filesystem::is_directory(folder, error)) return folder.string();
  }
  return TESMAR_LOCALE_DIR;
}

// The C locale, made once, for the system's reasons in English.
locale_t CLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

// A line's texts from its sentence with %1 (old) and %2 (new); none
// where the sentence lacks them in that order.
bool SplitLine(std::string_view line, RenameLineTexts& texts) {
  const std::size_t old = line.find("%1");
  const std::size_t fresh = line.find("%2");
  if (old == std::string_view::npos || fresh == std::string_view::npos || fresh < old + 2) return false;
  texts = {line.substr(0, old), line.substr(old + 2, fresh - old - 2), line.substr(fresh + 2)};
  return true;
}

constexpr const char* kDoneLine = MessageId("renamed  %1 -> %2");
constexpr const char* kPreviewLine = MessageId("would rename  %1 -> %2");

// The texts of the translated line, or of english where its translation is
// not a line.
RenameLineTexts LineTexts(const char* englishLine) {
  RenameLineTexts texts;
  if (!SplitLine(Translated(englishLine), texts)) SplitLine(englishLine, texts);
  return texts;
}

RenameLineTexts EnglishLineTexts(const char* englishLine) {
  RenameLineTexts texts;
  SplitLine(englishLine, texts);
  return texts;
}

}  // namespace

void UseTheUsersLanguage() {
  setlocale(LC_ALL, "");
  // Names and numbers are never the locale's: only the messages are.
  setlocale(LC_CTYPE, "C.UTF-8");
  setlocale(LC_NUMERIC, "C");
  setlocale(LC_COLLATE, "C");
  bindtextdomain(kTextDomain, CatalogFolder().c_str());
  bind_textdomain_codeset(kTextDomain, "UTF-8");
  textdomain(kTextDomain);
}

void UseEnglish() { english = true; }

const char* Translated(const char* englishText) { return english ? englishText : dgettext(kTextDomain, englishText); }

const char* TranslatedPlural(const char* singular, const char* plural, unsigned long count) {
  if (english) return count == 1 ? singular : plural;
  return dngettext(kTextDomain, singular, plural, count);
}

std::string SystemReason(int code) { return english ? strerror_l(code, CLocale()) : std::strerror(code); }

RenameLineTexts DoneLineTexts() { return LineTexts(kDoneLine); }

RenameLineTexts PreviewLineTexts() { return LineTexts(kPreviewLine); }

RenameLineTexts EnglishDoneLineTexts() { return EnglishLineTexts(kDoneLine); }

RenameLineTexts EnglishPreviewLineTexts() { return EnglishLineTexts(kPreviewLine); }

}  // namespace tesmar::cli
