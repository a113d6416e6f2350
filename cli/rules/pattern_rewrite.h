// Find-and-replace by a PCRE2 pattern over UTF-16 names.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tesmar/text_rules.h"

namespace tesmar::cli {

// One compiled pattern with its replacement, made once per run. Matching
// is in UTF mode where units that are not UTF-16 (the escaped bytes of a
// name) match nothing but keep their place; every match is replaced.
class PatternRewriter {
 public:
  // At most this much work a name: a pattern that needs more on a name
  // gives up on it (kLimitHit) instead of hanging the run. These are the
  // limits of PCRE2's interpreter, and only the interpreter gives up on a
  // name.
  static constexpr std::uint32_t kMatchLimit = 100000;
  static constexpr std::uint32_t kDepthLimit = 2000;
  // Where the pattern is compiled to machine code (PCRE2's JIT), that code
  // tries each name first within this many of its own steps (for the same
  // work about a third to one and a quarter of the interpreter's) and its
  // default stack, with no depth limit; a name that it cannot finish so
  // goes to the interpreter and its limits.
  static constexpr std::uint32_t kCompiledMatchLimit = kMatchLimit / 4;

  enum class Matcher {
    kMachineCodeWhereAvailable,  // the JIT where PCRE2 has one, else the interpreter
    kInterpreter,
  };

  // Compiles pattern and checks replacement against it (groups that the
  // pattern lacks, bad escapes). pattern must not be empty. On failure
  // returns null and sets error to a text for after "tesmar: ".
  static std::unique_ptr<PatternRewriter> Make(TextView pattern, TextView replacement, std::string& error,
                                               Matcher matcher = Matcher::kMachineCodeWhereAvailable);

  // Whether names are matched by machine code first.
  bool RunsMachineCode() const;
  // Whether this build of PCRE2 compiles patterns to machine code here.
  static bool MachineCodeAvailable();

  ~PatternRewriter();
  PatternRewriter(const PatternRewriter&) = delete;
  PatternRewriter& operator=(const PatternRewriter&) = delete;

  enum class Outcome {
    kDone,
    kLimitHit,  // the match or depth limit: the name gets no new name
    kRefused,   // PCRE2 refused the replacement; error says why
  };

  enum class Match {
    kNone,
    kFound,
    kLimitHit,  // the match or depth limit: whether it matches is not known
  };

  // Whether the pattern matches anywhere in subject: exactly where
  // AppendRewritten replaces anything in it.
  Match FindIn(TextView subject);

  // Appends subject with every match replaced by replacement (PCRE2's
  // extended syntax: $1, ${name}, \U \L \u \l \E). The replacement is given
  // per call, as it may hold an entry's number.
  Outcome AppendRewritten(Text& out, TextView subject, TextView replacement, std::string& error);

 private:
  struct Compiled;
  explicit PatternRewriter(std::unique_ptr<Compiled> compiled);
  // Whether subject is matched by the machine code first.
  bool ByMachineCode(TextView subject) const;
  // The global loop of AppendRewritten for a replacement without $ or \,
  // by the compiled code; false where it could not finish the name (a limit,
  // any error), and out is then as it was.
  bool AppendLiterallyRewritten(Text& out, TextView subject, TextView replacement);
  // PCRE2's own substitution of subject into buffer_ (substituted_ units
  // long on success), by the machine code or by the interpreter: PCRE2's
  // result.
  int Substitute(TextView subject, TextView replacement, bool byInterpreter);
  std::unique_ptr<Compiled> compiled_;
  std::vector<char16_t> buffer_;  // reused from name to name
  std::size_t substituted_ = 0;
};

}  // namespace tesmar::cli
