/*
 * Builds and parses the text a user edits to rename entries. WriteEditText numbers every entry
 * from 1 across all folders, writes each NEW name through EditLineName, and adds a fingerprint
 * line from EditFingerprint that FingerprintIn can find again. ReadEditText later splits the
 * edited text into lines, skips comments, and checks each other line through ReadLine, LineNumber,
 * HoldsRawControl, ReadEditLineName and NameProblem. EditLineName and ReadEditLineName are the
 * round trip for a name's bytes, and the reader must be given the same entry count the text was
 * written for.
 */
#include "edit_file.h"

#include <cstdint>
#include <map>

#include "format.h"
#include "language.h"
#include "shown.h"

namespace tesmar::cli {
namespace {

// The fingerprint line starts with '#', so ReadEditText skips it as a comment while FingerprintIn
// looks for this exact prefix.
constexpr std::string_view kFingerprintTag = "#entries\t";

void AppendHexDigits(std::string& out, std::uint64_t value) {
  constexpr char kDigits[] = "0123456789abcdef";
  // Always writes 16 digits, highest nibble first and zero-padded: 0x1F gives fourteen '0's then
  // "1f", so every fingerprint's digest part has the same width.
  for (int shift = 60; shift >= 0; shift -= 4) out += kDigits[(value >> shift) & 0xF];
}

// FNV-1a over bytes, each string ended by a byte no name holds.
struct Digest {
  std::uint64_t value = 14695981039346656037ULL;
  void Add(std::string_view bytes) {
    for (const char byte : bytes) Mix(static_cast<unsigned char>(byte));
    // The 0 after each string keeps boundaries apart: the strings "ab","c" and "a","bc" feed
    // different byte streams and so give different digests.
    Mix(0);
  }
  void Mix(unsigned char byte) {
    value ^= byte;
    value *= 1099511628211ULL;
  }
};

// A raw control character: C0, DEL, or C1 in UTF-8.
bool HoldsRawControl(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    // TAB is below 0x20, so a second TAB after the number is refused here; a name that holds one
    // must be written as \x09.
    if (byte < 0x20 || byte == 0x7F) return true;
    // 0xC2 followed by 0x80 to 0x9F is the UTF-8 form of the C1 controls; a lone 0xC2 as the last
    // byte is not counted here.
    if (byte == 0xC2 && i + 1 < bytes.size()) {
      const auto next = static_cast<unsigned char>(bytes[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

// Why the bytes of a new name cannot name an entry; empty where they can.
std::string NameProblem(std::string_view name) {
  if (name.empty()) return Translated("the new name is empty");
  if (name == "." || name == "..") return Translated("'.' and '..' are not names");
  if (name.find('/') != std::string_view::npos) return Translated("a name cannot hold '/'");
  // These checks see the bytes after unescaping, so a NUL written as \x00 or a slash written as
  // \x2f is refused like the raw character.
  if (name.find('\0') != std::string_view::npos) return Translated("a name cannot hold NUL (\\x00)");
  return {};
}

// The number at the start of a line, up to its TAB; nullopt where the line
// does not start so.
std::optional<std::size_t> LineNumber(std::string_view line, std::size_t& tab) {
  // tab is set even where nullopt is returned; ReadLine uses it only after a number came back.
  tab = line.find('\t');
  if (tab == 0 || tab == std::string_view::npos) return std::nullopt;
  std::size_t number = 0;
  for (std::size_t i = 0; i < tab; ++i) {
    const char digit = line[i];
    if (digit < '0' || digit > '9') return std::nullopt;
    // Once number exceeds (max-9)/10 one more digit could overflow, so the maximum is returned
    // instead; it lies beyond any real entry count, and ReadLine reports no such entry rather than
    // a wrapped number.
    if (number > (static_cast<std::size_t>(-1) - 9) / 10) return static_cast<std::size_t>(-1);
    number = number * 10 + static_cast<std::size_t>(digit - '0');
  }
  return number;
}

// Why one line that is not a comment cannot be used; empty where it can,
// with its entry's index and new name.
std::string ReadLine(std::string_view line, std::size_t entryCount, std::size_t& index, std::string& name) {
  // Checked first, so a file saved with CRLF line ends gets this one reason on each line instead
  // of a stranger one about the name's last byte.
  if (!line.empty() && line.back() == '\r') {
    return Translated("the line ends with a carriage return (save it with line feeds only)");
  }
  std::size_t tab = 0;
  const std::optional<std::size_t> number = LineNumber(line, tab);
  if (!number) return Translated("a line starts with the entry's number and a TAB");
  // Numbers run from 1: with 5 entries, "0" and "6" both land here, and the number is quoted as
  // written, so "007" is reported as "007".
  if (*number == 0 || *number > entryCount) {
    return Format(Translated("no entry has the number %1"), {std::string(line.substr(0, tab))});
  }
  const std::string_view written = line.substr(tab + 1);
  if (HoldsRawControl(written)) return Translated("the new name holds a raw control character (write it as \\xHH)");
  std::optional<std::string> bytes = ReadEditLineName(written);
  if (!bytes) return Translated("the new name holds a bad escape (\\\\ is a backslash, \\xHH a byte)");
  if (std::string problem = NameProblem(*bytes); !problem.empty()) return problem;
  // The index is the number less one: the line "3<TAB>x" sets index 2 and name "x".
  index = *number - 1;
  name = std::move(*bytes);
  return {};
}

void AppendFolderComment(std::string& text, const EditFolder& folder) {
  text += "# ";
  text += Format(Translated("in the directory '%1':"),
                 {folder.label.empty() ? std::string(".") : Shown(folder.label, Quotes::Around)});
  text += '\n';
}

}  // namespace

std::string EditLineName(std::string_view bytes) {
  std::string written;
  AppendShownBytes(written, bytes, Quotes::Bare);
  // Only the last space is rewritten: "a  " becomes "a \x20", since an editor that trims trailing
  // whitespace stops at the escape.
  if (!written.empty() && written.back() == ' ') {
    written.pop_back();
    written += "\\x20";
  }
  return written;
}

std::optional<std::string> ReadEditLineName(std::string_view written) { return ReadShown(written); }

std::string EditFingerprint(const std::vector<EditFolder>& folders) {
  Digest digest;
  std::size_t count = 0;
  for (const EditFolder& folder : folders) {
    // A 1 before each folder marks where it starts, so the same names split differently across
    // folders give different digests.
    digest.Mix(1);
    digest.Add(Utf8(folder.label));
    digest.Add(folder.identity);
    for (const EditEntry& entry : folder.entries) digest.Add(Utf8(entry.oldName));
    count += folder.entries.size();
  }
  // The total count leads: three entries give "3", a TAB, then the 16 hex digits.
  std::string fingerprint = std::to_string(count) + "\t";
  AppendHexDigits(fingerprint, digest.value);
  return fingerprint;
}

std::optional<std::string> FingerprintIn(std::string_view text) {
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    // The first line that carries the tag wins, and the rest of it is returned as written.
    if (line.starts_with(kFingerprintTag)) return std::string(line.substr(kFingerprintTag.size()));
    start = end + 1;
  }
  return std::nullopt;
}

std::string WriteEditText(const std::vector<EditFolder>& folders) {
  std::string text;
  for (const char* comment :
       {MessageId("Each line NUMBER<TAB>NEW renames the entry NUMBER to NEW; change NEW."),
        MessageId("A line deleted or left as it is leaves its entry alone. Lines that start with # are comments."),
        MessageId("\\\\ is a backslash and \\xHH a byte; a space at the end of a name is \\x20.")}) {
    text += "# ";
    text += Translated(comment);
    text += '\n';
  }
  text += kFingerprintTag;
  text += EditFingerprint(folders);
  text += '\n';
  std::size_t number = 0;
  for (const EditFolder& folder : folders) {
    // With a single folder no folder comment is written.
    if (folders.size() > 1) AppendFolderComment(text, folder);
    for (const EditEntry& entry : folder.entries) {
      // Numbers continue across folders: two folders of two entries each are numbered 1, 2 and 3,
      // 4.
      const std::string numberText = std::to_string(++number);
      // The old name goes on a comment line, so it is shown for reference but never read back.
      if (entry.newName != entry.oldName) text += "#" + numberText + "\t" + EditLineName(Utf8(entry.oldName)) + "\n";
      text += numberText + "\t" + EditLineName(Utf8(entry.newName)) + "\n";
    }
  }
  return text;
}

EditedNames ReadEditText(std::string_view text, std::size_t entryCount) {
  EditedNames edited;
  edited.newNames.resize(entryCount);
  std::map<std::size_t, std::size_t> lineOfEntry;
  std::size_t lineNumber = 0;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    // start moves past the newline at once; a text that ends in '\n' ends the loop there without
    // reading an extra empty line.
    start = end + 1;
    // Lines are counted from 1 including comments and blank ones, so the numbers in BadEditLine
    // match what the editor shows.
    ++lineNumber;
    if (line.starts_with('#') || line.empty()) continue;
    std::size_t index = 0;
    std::string name;
    std::string problem = ReadLine(line, entryCount, index, name);
    if (problem.empty()) {
      // The first line for an entry keeps its name; a later line with the same number is reported,
      // naming the first one's line.
      if (const auto [at, isNew] = lineOfEntry.emplace(index, lineNumber); !isNew) {
        problem = Format(Translated("the number %1 is given twice (also on line %2)"),
                         {std::to_string(index + 1), std::to_string(at->second)});
      }
    }
    if (!problem.empty()) {
      edited.bad.push_back(BadEditLine{lineNumber, std::move(problem)});
      continue;
    }
    edited.newNames[index] = std::move(name);
  }
  return edited;
}

}  // namespace tesmar::cli
