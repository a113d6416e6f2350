#include "transliteration.h"

#include <dlfcn.h>
#include <unicode/parseerr.h>
#include <unicode/ustring.h>
#include <unicode/utrans.h>
#include <unicode/utypes.h>
#include <unicode/uvernum.h>

#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "format.h"
#include "language.h"
#include "shown.h"
#include "unicode_runs.h"

// The name of an ICU function as its library exports it ("utrans_openU_72"):
// the headers' macros give the version's suffix.
#define TESMAR_TEXT_OF(x) #x
#define TESMAR_EXPANDED_TEXT_OF(x) TESMAR_TEXT_OF(x)

namespace tesmar::cli {
namespace {

// ICU's transforms live in its i18n library, which the program does not
// link: loading it costs every run about a mebibyte of memory, so only a run
// that asks for a transform loads it, once.
struct TransformCalls {
  decltype(&utrans_openU) open = nullptr;
  decltype(&utrans_close) close = nullptr;
  decltype(&utrans_transUChars) transform = nullptr;
  std::string failure;  // empty: loaded
};

const TransformCalls& LoadedTransformCalls() {
  static const TransformCalls calls = [] {
    TransformCalls loaded;
    constexpr const char* kLibrary = "libicui18n.so." TESMAR_EXPANDED_TEXT_OF(U_ICU_VERSION_MAJOR_NUM);
    void* library = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      loaded.failure = ::dlerror();
      return loaded;
    }
    loaded.open = reinterpret_cast<decltype(&utrans_openU)>(::dlsym(library, TESMAR_EXPANDED_TEXT_OF(utrans_openU)));
    loaded.close = reinterpret_cast<decltype(&utrans_close)>(::dlsym(library, TESMAR_EXPANDED_TEXT_OF(utrans_close)));
    loaded.transform =
        reinterpret_cast<decltype(&utrans_transUChars)>(::dlsym(library, TESMAR_EXPANDED_TEXT_OF(utrans_transUChars)));
    if (loaded.open == nullptr || loaded.close == nullptr || loaded.transform == nullptr) {
      loaded.failure = std::string(kLibrary) + " lacks the functions of transforms";
    }
    return loaded;
  }();
  return calls;
}

// The id in UTF-16; false when it is not UTF-8.
bool IdFromUtf8(std::string_view id, Text& out) {
  if (id.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max() / 2)) return false;
  const auto length = static_cast<int32_t>(id.size());
  out.assign(id.size(), u'\0');
  int32_t written = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8(out.data(), length, &written, id.data(), length, &status);
  if (U_FAILURE(status)) return false;
  out.resize(static_cast<std::size_t>(written));
  return true;
}

// Why ICU refused id, with where in it, when ICU says.
std::string RefusalOf(std::string_view id, UErrorCode status, const UParseError& parse) {
  const std::string shown = ShownArgument(std::string(id));
  if (parse.line >= 0 && parse.offset >= 0) {
    return Format(Translated("bad transform '%1' for --translit at line %2, offset %3: %4"),
                  {shown, std::to_string(parse.line), std::to_string(parse.offset), u_errorName(status)});
  }
  return Format(Translated("unknown transform '%1' for --translit: %2"), {shown, u_errorName(status)});
}

}  // namespace

struct Transliteration::Compiled {
  const TransformCalls& calls;
  UTransliterator* transform;

  ~Compiled() { calls.close(transform); }
};

Transliteration::Transliteration(std::unique_ptr<Compiled> compiled) : compiled_(std::move(compiled)) {}

Transliteration::~Transliteration() = default;

std::unique_ptr<Transliteration> Transliteration::Make(std::string_view id, std::string& error) {
  Text unicodeId;
  if (!IdFromUtf8(id, unicodeId)) {
    error = Format(Translated("the transform '%1' of --translit holds bytes that are not UTF-8"),
                   {ShownArgument(std::string(id))});
    return nullptr;
  }
  const TransformCalls& calls = LoadedTransformCalls();
  if (!calls.failure.empty()) {
    error = Format(Translated("cannot load ICU's transforms for --translit: %1"), {calls.failure});
    return nullptr;
  }
  // ICU fills these only where it parses rules; -1: it did not say.
  UParseError parse{};
  parse.line = -1;
  parse.offset = -1;
  UErrorCode status = U_ZERO_ERROR;
  UTransliterator* transform = calls.open(unicodeId.data(), static_cast<int32_t>(unicodeId.size()), UTRANS_FORWARD,
                                          nullptr, 0, &parse, &status);
  if (status == U_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
  if (U_FAILURE(status) || transform == nullptr) {
    if (transform != nullptr) calls.close(transform);
    error = RefusalOf(id, U_FAILURE(status) ? status : U_INVALID_ID, parse);
    return nullptr;
  }
  auto compiled = std::unique_ptr<Compiled>(new Compiled{calls, transform});
  return std::unique_ptr<Transliteration>(new Transliteration(std::move(compiled)));
}

void Transliteration::Change(Text& text) const {
  ChangeEachUnicodeRun(text, [&](Text& run) {
    if (run.empty()) return;
    if (run.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max() / 4)) {
      throw std::length_error("a text too long for a transform");
    }
    // Most transforms keep the length or grow it a little; ICU says how
    // long the whole result is where the room was too small.
    const Text original = run;
    std::size_t room = run.size() * 2 + 16;
    for (;;) {
      run = original;
      run.resize(room, u'\0');
      auto length = static_cast<int32_t>(original.size());
      int32_t limit = length;
      UErrorCode status = U_ZERO_ERROR;
      compiled_->calls.transform(compiled_->transform, run.data(), &length, static_cast<int32_t>(room), 0, &limit,
                                 &status);
      if (status == U_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
      if (status == U_BUFFER_OVERFLOW_ERROR || static_cast<std::size_t>(length) > room) {
        if (static_cast<std::size_t>(length) <= room) throw std::length_error("a transform's result without a length");
        room = static_cast<std::size_t>(length);
        continue;
      }
      // ICU refuses nothing else for a well-formed call; the run would then
      // stay as it was rather than lose units.
      if (U_FAILURE(status)) {
        run = original;
        return;
      }
      run.resize(static_cast<std::size_t>(length));
      return;
    }
  });
}

}  // namespace tesmar::cli
