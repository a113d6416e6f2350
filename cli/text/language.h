// The user's language for messages: the text domain tesmar, whose message
// ids are the English texts, translated by the C library's gettext from the
// catalogs installed beside the program. Names never depend on it.
#pragma once

#include <string>
#include <string_view>

namespace tesmar::cli {

// Takes the language from the environment as setlocale(LC_ALL, "") does,
// and looks for the catalogs in the share/locale of the program's prefix
// (for program /p/bin/tesmar, /p/share/locale; in the build tree, where
// the build puts them). Messages are always UTF-8.
void UseTheUsersLanguage();
// From here on every message is the English one and every system reason
// the C locale's, whatever the locale says: what --json writes.
void UseEnglish();

// The message english in the user's language (english itself without a
// translation, or after UseEnglish). Marks english for xgettext.
const char* Translated(const char* english);
// english as it is, marked for xgettext: a message that is translated
// where it is used, not where it is written.
constexpr const char* MessageId(const char* english) { return english; }
// Singular or plural, by count.
const char* TranslatedPlural(const char* singular, const char* plural, unsigned long count);

// What strerror says of code, in the language of the messages.
std::string SystemReason(int code);

// The line of a rename around its two names: the text before the old
// name, between the names and after the new one (no line feed).
struct RenameLineTexts {
  std::string_view before;
  std::string_view between;
  std::string_view after;
};
// The rename line's texts in the user's language: a rename made, or one
// that a dry run plans. Looked up once for a run, never for each rename.
RenameLineTexts DoneLineTexts();
RenameLineTexts PreviewLineTexts();
// The same in English, whatever the language.
RenameLineTexts EnglishDoneLineTexts();
RenameLineTexts EnglishPreviewLineTexts();

}  // namespace tesmar::cli
