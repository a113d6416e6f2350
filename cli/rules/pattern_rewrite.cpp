#include "pattern_rewrite.h"

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <algorithm>
#include <new>

#include "format.h"
#include "language.h"
#include "tesmar/utf8.h"

namespace tesmar::cli {
namespace {

constexpr std::uint32_t kCompileOptions =
    PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_UCP | PCRE2_NEVER_BACKSLASH_C;
constexpr std::uint32_t kSubstituteOptions = PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_EXTENDED |
                                             PCRE2_SUBSTITUTE_UNSET_EMPTY | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH;

PCRE2_SPTR Units(TextView text) { return reinterpret_cast<PCRE2_SPTR>(text.data()); }

std::string Utf8Of(const char16_t* units, std::size_t count) {
  std::string bytes;
  for (std::size_t i = 0; i < count; ++i) {
    char32_t point = units[i];
    if (IsHighSurrogate(point) && i + 1 < count && IsLowSurrogate(units[i + 1])) point = PairedPoint(point, units[++i]);
    AppendUtf8(bytes, point);
  }
  return bytes;
}

// PCRE2's own text for an error code (ASCII).
std::string MessageOf(int code) {
  PCRE2_UCHAR message[256];
  const int length = pcre2_get_error_message(code, message, sizeof message / sizeof message[0]);
  if (length < 0) return Format("error %1", {std::to_string(code)});
  return Utf8Of(reinterpret_cast<const char16_t*>(message), static_cast<std::size_t>(length));
}

// The characters of text before offset: a pair of surrogates is one
// character, and so is an escaped byte, as the user typed them.
std::size_t CharactersBefore(TextView text, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::size_t characters = 0;
  for (std::size_t i = 0; i < offset; ++i, ++characters) {
    if (text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < offset && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) ++i;
  }
  return characters;
}

// Whether text is well-formed UTF-16: the escaped bytes of an argument
// that was not UTF-8 are not, and PCRE2 takes no such pattern.
bool IsWellFormed(TextView text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

// The codes of a replacement that PCRE2 cannot read, where it tells the
// offset of the mistake.
bool IsReplacementMistake(int code) {
  return code == PCRE2_ERROR_BADREPLACEMENT || code == PCRE2_ERROR_BADREPESCAPE ||
         code == PCRE2_ERROR_REPMISSINGBRACE || code == PCRE2_ERROR_BADSUBSTITUTION ||
         code == PCRE2_ERROR_NOSUBSTRING;
}

bool IsLimit(int code) {
  return code == PCRE2_ERROR_MATCHLIMIT || code == PCRE2_ERROR_DEPTHLIMIT || code == PCRE2_ERROR_HEAPLIMIT;
}

struct CodeFree {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
using Code = std::unique_ptr<pcre2_code, CodeFree>;

Code Compile(TextView pattern, int& error, PCRE2_SIZE& offset) {
  return Code(pcre2_compile(Units(pattern), pattern.size(), kCompileOptions, &error, &offset, nullptr));
}

}  // namespace

struct PatternRewriter::Compiled {
  Code code;
  pcre2_match_context* context = nullptr;
  pcre2_match_data* matches = nullptr;
  ~Compiled() {
    pcre2_match_data_free(matches);
    pcre2_match_context_free(context);
  }
};

PatternRewriter::PatternRewriter(std::unique_ptr<Compiled> compiled) : compiled_(std::move(compiled)) {}
PatternRewriter::~PatternRewriter() = default;

std::unique_ptr<PatternRewriter> PatternRewriter::Make(TextView pattern, TextView replacement, std::string& error) {
  if (!IsWellFormed(pattern)) {
    error = Translated("the pattern of --find holds bytes that are not UTF-8, which --regex cannot match");
    return nullptr;
  }
  if (!IsWellFormed(replacement)) {
    error = Translated("the replacement of --replace holds bytes that are not UTF-8, which --regex cannot write");
    return nullptr;
  }
  auto compiled = std::make_unique<Compiled>();
  int code = 0;
  PCRE2_SIZE offset = 0;
  compiled->code = Compile(pattern, code, offset);
  if (!compiled->code) {
    if (code == PCRE2_ERROR_NOMEMORY) throw std::bad_alloc();
    error = Format(Translated("bad pattern in --find at character %1: %2"),
                   {std::to_string(CharactersBefore(pattern, offset) + 1), MessageOf(code)});
    return nullptr;
  }
  compiled->context = pcre2_match_context_create(nullptr);
  compiled->matches = pcre2_match_data_create_from_pattern(compiled->code.get(), nullptr);
  if (compiled->context == nullptr || compiled->matches == nullptr) throw std::bad_alloc();
  pcre2_set_match_limit(compiled->context, kMatchLimit);
  pcre2_set_depth_limit(compiled->context, kDepthLimit);

  // PCRE2 reads a replacement only at a match, and a folder may hold no
  // name that matches: the replacement is tried once here with a pattern
  // of the same groups that also matches the empty text, so that a bad one
  // is refused before any name. A pattern that cannot be wrapped so (a
  // leading (*VERB), an open \Q) is checked at its first match instead.
  Text probePattern = u"(?:";
  probePattern.append(pattern).append(u"\n)|");
  Code probe = Compile(probePattern, code, offset);
  if (probe) {
    pcre2_match_data* probeMatches = pcre2_match_data_create_from_pattern(probe.get(), nullptr);
    if (probeMatches == nullptr) throw std::bad_alloc();
    // With every group empty, the output is no longer than the replacement.
    std::vector<char16_t> output(replacement.size() + 16);
    PCRE2_SIZE length = output.size();
    const char16_t empty[1] = {u'\0'};
    const int result = pcre2_substitute(probe.get(), reinterpret_cast<PCRE2_SPTR>(empty), 0, 0,
                                        kSubstituteOptions, probeMatches, compiled->context,
                                        Units(replacement), replacement.size(),
                                        reinterpret_cast<PCRE2_UCHAR*>(output.data()), &length);
    pcre2_match_data_free(probeMatches);
    if (IsReplacementMistake(result)) {
      error = Format(Translated("bad replacement in --replace at character %1: %2"),
                     {std::to_string(CharactersBefore(replacement, length) + 1), MessageOf(result)});
      return nullptr;
    }
  }
  return std::unique_ptr<PatternRewriter>(new PatternRewriter(std::move(compiled)));
}

PatternRewriter::Match PatternRewriter::FindIn(TextView subject) {
  // The first match of a substitution is this one, with the same options
  // and limits.
  const int result = pcre2_match(compiled_->code.get(), Units(subject), subject.size(), 0, PCRE2_NO_UTF_CHECK,
                                 compiled_->matches, compiled_->context);
  if (result >= 0) return Match::kFound;
  if (result == PCRE2_ERROR_NOMATCH) return Match::kNone;
  if (IsLimit(result)) return Match::kLimitHit;
  if (result == PCRE2_ERROR_NOMEMORY) throw std::bad_alloc();
  // Any other failure fails the substitution too, at the entry's rename.
  return Match::kFound;
}

PatternRewriter::Outcome PatternRewriter::AppendRewritten(Text& out, TextView subject, TextView replacement,
                                                          std::string& error) {
  // The replacement is well-formed: Make checked it, and a number only
  // adds ASCII to it.
  constexpr std::uint32_t options = kSubstituteOptions | PCRE2_NO_UTF_CHECK;

  // Room for the usual cases at once; PCRE2 tells the length it needs when
  // that is not enough.
  const std::size_t wanted = 2 * subject.size() + 4 * replacement.size() + 64;
  if (buffer_.size() < wanted) buffer_.resize(wanted);
  for (int attempt = 0; attempt < 2; ++attempt) {
    PCRE2_SIZE length = buffer_.size();
    const int result = pcre2_substitute(compiled_->code.get(), Units(subject), subject.size(), 0, options,
                                        compiled_->matches, compiled_->context, Units(replacement),
                                        replacement.size(), reinterpret_cast<PCRE2_UCHAR*>(buffer_.data()), &length);
    if (result >= 0) {
      out.append(buffer_.data(), length);
      return Outcome::kDone;
    }
    if (IsLimit(result)) return Outcome::kLimitHit;
    if (result == PCRE2_ERROR_NOMEMORY && attempt == 0) {
      buffer_.resize(length + 1);
      continue;
    }
    if (result == PCRE2_ERROR_NOMEMORY) throw std::bad_alloc();
    error = Format(Translated("cannot replace by --find and --replace: %1"), {MessageOf(result)});
    return Outcome::kRefused;
  }
  throw std::bad_alloc();
}

}  // namespace tesmar::cli
