// Micro-benchmarks of the work that tesmar adds per entry on top of the
// system calls: the new-name rules, find-and-replace, and the conversion
// of byte names to UTF-16 and back.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "power_rename.h"
#include "tesmar/batch_rename.h"
#include "tesmar/checked_plan.h"
#include "tesmar/name_encoding.h"
#include "tesmar/name_rules.h"
#include "tesmar/posix_file_system.h"
#include "tesmar/text_rules.h"

namespace {

using tesmar::Text;

// Names as a camera, a download folder and an office leave them; every one
// passes the extension filter, so each goes through every rule.
const std::array<Text, 6> kTypicalNames = {
    u"IMG_000123.JPG",
    u"IMG_20240611_181522.jpg",
    u"  holiday IMG beach 2023 .Jpg",
    u"DSC01234 (copy).JPG",
    u"报告 2023 终稿 IMG.jpg",
    u"scan.IMG.page-7.jpg",
};

void ComputeNewNameEveryOption(benchmark::State& state) {
  tesmar::RenameOptions options;
  options.prefix = u"2024_";
  options.suffix = u"_final";
  options.findText = u"IMG";
  options.replacementText = u"Photo";
  options.extensionFilter = u".jpg";
  options.caseMode = static_cast<tesmar::CaseMode>(state.range(0));
  options.replaceInExtension = true;
  for (auto _ : state) {
    for (const Text& name : kTypicalNames) {
      benchmark::DoNotOptimize(tesmar::ComputeNewName(name, u"tesmar", options));
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kTypicalNames.size()));
  state.SetLabel("per name: 1/items_per_second");
}
BENCHMARK(ComputeNewNameEveryOption)->DenseRange(0, 4)->ArgName("caseMode");

// The command line's own steps over the same names: a pattern with a group
// (PCRE2), then the same with Unicode letter case (ICU) on top.
void ComputeNewNameByPattern(benchmark::State& state) {
  tesmar::RenameOptions options;
  options.findText = u"IMG_?(\\d+)";
  options.replacementText = u"photo-$1";
  options.caseMode = state.range(0) != 0 ? tesmar::CaseMode::UpperName : tesmar::CaseMode::NoCaseChange;
  tesmar::cli::PowerOptions power;
  power.regex = true;
  power.unicodeCase = state.range(0) != 0;
  std::string error;
  const std::unique_ptr<tesmar::cli::PowerRename> steps = tesmar::cli::PowerRename::Make(options, power, error);
  if (!steps) {
    state.SkipWithError(error.c_str());
    return;
  }
  options.steps = steps.get();
  for (auto _ : state) {
    for (const Text& name : kTypicalNames) {
      benchmark::DoNotOptimize(tesmar::ComputeNewName(name, u"tesmar", options));
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kTypicalNames.size()));
  state.SetLabel("per name: 1/items_per_second");
}
BENCHMARK(ComputeNewNameByPattern)->Arg(0)->Arg(1)->ArgName("unicodeUpper");

// A text of the given length with one occurrence of the find text in every
// `spacing` units (none at all when spacing is 0).
Text LongText(std::size_t length, std::size_t spacing) {
  Text text;
  text.reserve(length);
  while (text.size() < length) {
    const std::size_t at = text.size();
    if (spacing != 0 && at % spacing == 0 && at + 3 <= length) {
      text += u"abc";
    } else {
      text += static_cast<char16_t>(u'k' + at % 7);
    }
  }
  return text;
}

void ReplaceAllLongText(benchmark::State& state) {
  const Text text = LongText(static_cast<std::size_t>(state.range(0)),
                             static_cast<std::size_t>(state.range(1)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(tesmar::ReplaceAll(text, u"abc", u"XYZ12"));
  }
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * text.size() * sizeof(char16_t)));
}
BENCHMARK(ReplaceAllLongText)
    ->ArgNames({"length", "spacing"})
    ->Args({1 << 12, 0})
    ->Args({1 << 12, 16})
    ->Args({1 << 20, 0})
    ->Args({1 << 20, 16})
    ->Args({1 << 20, 4});

const std::array<std::string, 4> kByteNames = {
    "IMG_000123.JPG",
    "\xE6\x8A\xA5\xE5\x91\x8A 2023 \xE7\xBB\x88\xE7\xA8\xBF.docx",  // CJK
    "caf\xC3\xA9 \xF0\x9F\x98\x80 menu.pdf",                         // two- and four-byte
    "legacy \xB1\xA8\xB8\xE6 name.txt",                              // not UTF-8
};

void DecodeNames(benchmark::State& state) {
  const std::string& name = kByteNames[static_cast<std::size_t>(state.range(0))];
  for (auto _ : state) benchmark::DoNotOptimize(tesmar::DecodeName(name));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * name.size()));
}
BENCHMARK(DecodeNames)->DenseRange(0, 3)->ArgName("name");

void EncodeNames(benchmark::State& state) {
  const Text text = tesmar::DecodeName(kByteNames[static_cast<std::size_t>(state.range(0))]);
  for (auto _ : state) benchmark::DoNotOptimize(tesmar::EncodeName(text));
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * text.size() * sizeof(char16_t)));
}
BENCHMARK(EncodeNames)->DenseRange(0, 3)->ArgName("name");

// The whole check of a plan over a listing of the benchmark's folder
// (IMG_000001.JPG ..., one in ten .PNG), without touching the disk: with
// nothing taken, the file system is asked only for keys and name limits.
void CheckPlanOfFolder(benchmark::State& state) {
  tesmar::Listing entries{u".", u".."};
  for (int i = 1; i <= state.range(0); ++i) {
    std::string name = std::to_string(i);
    name = "IMG_" + std::string(6 - std::min<std::size_t>(6, name.size()), '0') + name +
           (i % 10 == 0 ? ".PNG" : ".JPG");
    entries.push_back(tesmar::DecodeName(name));
  }
  tesmar::RenameOptions options;
  options.prefix = u"new_";
  if (state.range(1) != 0) options.extensionFilter = u".png";
  const std::vector<tesmar::PlannedRename> plan = tesmar::PlanRenames(entries, u"tesmar", options);
  tesmar::PosixFileSystem fileSystem("tesmar");
  for (auto _ : state) {
    benchmark::DoNotOptimize(tesmar::CheckPlan(entries, plan, fileSystem));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
  state.SetLabel("items: listed entries; the plan's copy is included");
}
BENCHMARK(CheckPlanOfFolder)
    ->ArgNames({"entries", "pngOnly"})
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Unit(benchmark::kMillisecond);

// A plan whose every new name is taken by an entry that stays: either a hard
// link of the entry itself (linked: 1) or a file of its own. Each pair once
// cost a read of the whole folder; now both kinds cost about the same.
void CheckPlanOverTakenNames(benchmark::State& state) {
  const auto count = static_cast<int>(state.range(0));
  const bool linked = state.range(1) != 0;
  char pattern[] = "/tmp/tesmar-bench-links-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  const std::string folder = pattern;
  for (int i = 0; i < count; ++i) {
    const std::string a = folder + "/a" + std::to_string(i) + ".txt";
    const std::string b = folder + "/b" + std::to_string(i) + ".txt";
    ::close(::open(a.c_str(), O_WRONLY | O_CREAT, 0644));
    if (linked) {
      ::link(a.c_str(), b.c_str());
    } else {
      ::close(::open(b.c_str(), O_WRONLY | O_CREAT, 0644));
    }
  }
  tesmar::PosixFileSystem fileSystem("tesmar");
  fileSystem.Enter(folder);
  const tesmar::Listing entries = *fileSystem.ListEntries();
  tesmar::RenameOptions options;
  options.findText = u"a";
  options.replacementText = u"b";
  const std::vector<tesmar::PlannedRename> plan = tesmar::PlanRenames(entries, u"tesmar", options);
  for (auto _ : state) {
    benchmark::DoNotOptimize(tesmar::CheckPlan(entries, plan, fileSystem));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * count);
  std::filesystem::remove_all(folder);
}
BENCHMARK(CheckPlanOverTakenNames)
    ->ArgNames({"pairs", "linked"})
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
