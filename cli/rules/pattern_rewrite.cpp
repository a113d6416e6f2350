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

// The compiled code's own limits: the name is then tried by the interpreter.
bool IsCompiledLimit(int code) { return code == PCRE2_ERROR_MATCHLIMIT || code == PCRE2_ERROR_JIT_STACKLIMIT; }

// Whether a replacement is written as it stands at every match: PCRE2's
// extended syntax reads nothing but $ and \ in it.
bool IsLiteral(TextView replacement) { return replacement.find_first_of(u"$\\") == TextView::npos; }

struct CodeFree {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
using Code = std::unique_ptr<pcre2_code, CodeFree>;

Code Compile(TextView pattern, int& error, PCRE2_SIZE& offset, std::uint32_t options = 0) {
  return Code(pcre2_compile(Units(pattern), pattern.size(), kCompileOptions | options, &error, &offset, nullptr));
}

// Compiles code to machine code where PCRE2 can; false where it cannot (no
// JIT on this machine, or a pattern that it does not take).
bool CompileToMachineCode(pcre2_code* code) { return pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0; }

pcre2_match_context* MatchContext(std::uint32_t matchLimit) {
  pcre2_match_context* context = pcre2_match_context_create(nullptr);
  if (context == nullptr) throw std::bad_alloc();
  pcre2_set_match_limit(context, matchLimit);
  pcre2_set_depth_limit(context, PatternRewriter::kDepthLimit);
  return context;
}

}  // namespace

struct PatternRewriter::Compiled {
  Code code;
  // The same pattern anchored: the second try at the place of an empty
  // match, which a substitution makes anchored, and anchoring at match time
  // would leave the machine code for the interpreter.
  Code anchored;
  bool machineCode = false;  // both are also compiled by the JIT
  // Whether a CR and an LF are stepped over as one after an empty match.
  bool crlfIsOne = false;
  pcre2_match_context* context = nullptr;          // the interpreter's limits
  pcre2_match_context* compiledContext = nullptr;  // the machine code's limit
  pcre2_match_data* matches = nullptr;
  ~Compiled() {
    pcre2_match_data_free(matches);
    pcre2_match_context_free(compiledContext);
    pcre2_match_context_free(context);
  }
};

PatternRewriter::PatternRewriter(std::unique_ptr<Compiled> compiled) : compiled_(std::move(compiled)) {}
PatternRewriter::~PatternRewriter() = default;

bool PatternRewriter::MachineCodeAvailable() {
  std::uint32_t available = 0;
  return pcre2_config(PCRE2_CONFIG_JIT, &available) >= 0 && available != 0;
}

bool PatternRewriter::RunsMachineCode() const { return compiled_->machineCode; }

bool PatternRewriter::ByMachineCode(TextView subject) const {
  // Next to units that are not UTF-16 the JIT finds empty matches that the
  // interpreter does not (^ before such a unit): those names keep to the
  // interpreter.
  return compiled_->machineCode && IsWellFormed(subject);
}

std::unique_ptr<PatternRewriter> PatternRewriter::Make(TextView pattern, TextView replacement, std::string& error,
                                                       Matcher matcher) {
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
  compiled->context = MatchContext(kMatchLimit);
  compiled->compiledContext = MatchContext(kCompiledMatchLimit);
  compiled->matches = pcre2_match_data_create_from_pattern(compiled->code.get(), nullptr);
  if (compiled->matches == nullptr) throw std::bad_alloc();
  if (matcher == Matcher::kMachineCodeWhereAvailable && MachineCodeAvailable()) {
    compiled->anchored = Compile(pattern, code, offset, PCRE2_ANCHORED);
    compiled->machineCode = compiled->anchored && CompileToMachineCode(compiled->code.get()) &&
                            CompileToMachineCode(compiled->anchored.get());
  }
  std::uint32_t newline = 0;
  pcre2_pattern_info(compiled->code.get(), PCRE2_INFO_NEWLINE, &newline);
  compiled->crlfIsOne = newline != PCRE2_NEWLINE_CR && newline != PCRE2_NEWLINE_LF;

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
  int result = PCRE2_ERROR_MATCHLIMIT;  // where the machine code does not run, as if it gave up
  if (ByMachineCode(subject)) {
    result = pcre2_match(compiled_->code.get(), Units(subject), subject.size(), 0, PCRE2_NO_UTF_CHECK,
                         compiled_->matches, compiled_->compiledContext);
  }
  if (IsCompiledLimit(result)) {
    result = pcre2_match(compiled_->code.get(), Units(subject), subject.size(), 0, PCRE2_NO_UTF_CHECK | PCRE2_NO_JIT,
                         compiled_->matches, compiled_->context);
  }
  if (result >= 0) return Match::kFound;
  if (result == PCRE2_ERROR_NOMATCH) return Match::kNone;
  if (IsLimit(result)) return Match::kLimitHit;
  if (result == PCRE2_ERROR_NOMEMORY) throw std::bad_alloc();
  // Any other failure fails the substitution too, at the entry's rename.
  return Match::kFound;
}

PatternRewriter::Outcome PatternRewriter::AppendRewritten(Text& out, TextView subject, TextView replacement,
                                                          std::string& error) {
  bool byInterpreter = !ByMachineCode(subject);
  if (!byInterpreter && IsLiteral(replacement)) {
    if (AppendLiterallyRewritten(out, subject, replacement)) return Outcome::kDone;
    byInterpreter = true;
  }
  for (;; byInterpreter = true) {
    const int result = Substitute(subject, replacement, byInterpreter);
    if (!byInterpreter && IsCompiledLimit(result)) continue;
    if (result >= 0) {
      out.append(buffer_.data(), substituted_);
      return Outcome::kDone;
    }
    if (IsLimit(result)) return Outcome::kLimitHit;
    if (result == PCRE2_ERROR_NOMEMORY) throw std::bad_alloc();
    error = Format(Translated("cannot replace by --find and --replace: %1"), {MessageOf(result)});
    return Outcome::kRefused;
  }
}

int PatternRewriter::Substitute(TextView subject, TextView replacement, bool byInterpreter) {
  // The replacement is well-formed: Make checked it, and a number only
  // adds ASCII to it.
  const std::uint32_t options = kSubstituteOptions | PCRE2_NO_UTF_CHECK | (byInterpreter ? PCRE2_NO_JIT : 0);
  pcre2_match_context* context = byInterpreter ? compiled_->context : compiled_->compiledContext;

  // Room for the usual cases at once; PCRE2 tells the length it needs when
  // that is not enough.
  const std::size_t wanted = 2 * subject.size() + 4 * replacement.size() + 64;
  if (buffer_.size() < wanted) buffer_.resize(wanted);
  for (int attempt = 0;; ++attempt) {
    substituted_ = buffer_.size();
    const int result = pcre2_substitute(compiled_->code.get(), Units(subject), subject.size(), 0, options,
                                        compiled_->matches, context, Units(replacement), replacement.size(),
                                        reinterpret_cast<PCRE2_UCHAR*>(buffer_.data()), &substituted_);
    if (result != PCRE2_ERROR_NOMEMORY || attempt == 1) return result;
    buffer_.resize(substituted_ + 1);
  }
}

bool PatternRewriter::AppendLiterallyRewritten(Text& out, TextView subject, TextView replacement) {
  // PCRE2's global substitution, step for step. After an empty match the
  // next try is anchored there and must not be empty; where that fails, one
  // character (a CR and an LF as one where either is a newline) is copied
  // and the search goes on after it. An empty match after the place
  // searched from is looked for again from where it is, for patterns such
  // as (?<=\G.) that never match where they start.
  constexpr PCRE2_SIZE kNone = ~PCRE2_SIZE{0};
  const std::size_t start = out.size();
  const PCRE2_SIZE* const found = pcre2_get_ovector_pointer(compiled_->matches);
  const PCRE2_SIZE length = subject.size();
  PCRE2_SIZE from = 0;
  PCRE2_SIZE lastStart = kNone, lastEnd = kNone, lastFrom = kNone;
  std::uint32_t notEmptyHere = 0;
  for (;;) {
    pcre2_code* code = notEmptyHere != 0 ? compiled_->anchored.get() : compiled_->code.get();
    const int result = pcre2_match(code, Units(subject), length, from, PCRE2_NO_UTF_CHECK | notEmptyHere,
                                   compiled_->matches, compiled_->compiledContext);
    if (result == PCRE2_ERROR_NOMATCH) {
      if (notEmptyHere == 0 || from >= length) break;
      const PCRE2_SIZE stepped = from++;
      if (subject[stepped] == u'\r' && compiled_->crlfIsOne && from < length && subject[from] == u'\n') {
        ++from;
      } else {
        while (from < length && (subject[from] & 0xFC00) == 0xDC00) ++from;
      }
      out.append(subject.substr(stepped, from - stepped));
      notEmptyHere = 0;
      continue;
    }
    // A limit, an error, a match that \K moved before where it was looked
    // for, or the same match twice: PCRE2's own substitution says what
    // comes of it.
    const bool again = result >= 0 && found[0] == lastStart && found[1] == lastEnd;
    if (result < 0 || found[1] < found[0] || found[0] < from || (again && (found[0] != found[1] || lastFrom == from))) {
      out.resize(start);
      return false;
    }
    if (again) {
      notEmptyHere = PCRE2_NOTEMPTY_ATSTART;
      lastFrom = from;
      continue;
    }
    out.append(subject.substr(from, found[0] - from)).append(replacement);
    lastStart = found[0];
    lastEnd = found[1];
    lastFrom = from;
    notEmptyHere = found[0] != found[1] || found[0] > from ? 0 : PCRE2_NOTEMPTY_ATSTART;
    from = found[1];
  }
  out.append(subject.substr(from));
  return true;
}

}  // namespace tesmar::cli
