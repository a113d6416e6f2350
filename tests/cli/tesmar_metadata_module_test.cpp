// The readers over exiv2 and TagLib are a module of their own that the
// tesmar program loads only when an entry's value needs it, from beside the
// program itself: a plain run, or a camera's JPEGs by their EXIF dates,
// never map those libraries, and a program without its module refuses only
// the runs that need it, renaming nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "process.h"
#include "temp_directory.h"

namespace {

namespace fs = std::filesystem;
using tesmar::testing::ProcessResult;
using tesmar::testing::RunProcess;
using tesmar::testing::TempDirectory;
using Snapshot = std::map<std::string, std::string>;

const std::string kTesmar = TESMAR_PROGRAM;
const std::string kModule = TESMAR_METADATA_MODULE_FILE;

// The media every case takes its files from, made once with Debian's
// tools: two camera JPEGs with EXIF dates, a PNG whose date is in XMP
// alone, and an MP3 with an artist.
const fs::path& Media() {
  static const TempDirectory media;
  static const bool made = [] {
    const ProcessResult result = RunProcess(
        "/bin/sh",
        {"-ec",
         "exif() { exiftool -q -m -overwrite_original \"$@\"; }\n"
         "convert -size 8x8 xc:red IMG_0001.JPG; exif '-DateTimeOriginal=2024:03:01 08:00:00' IMG_0001.JPG\n"
         "convert -size 8x8 xc:blue IMG_0002.JPG; exif '-DateTimeOriginal=2024:03:01 08:00:05' IMG_0002.JPG\n"
         "convert -size 8x8 xc:green scan.png; exif '-XMP-exif:DateTimeOriginal=2023:12:24 18:00:00' scan.png\n"
         "ffmpeg -loglevel error -f lavfi -i anullsrc=r=8000:cl=mono -t 0.1 -metadata artist=Band song.mp3\n"},
        media.path().string());
    EXPECT_EQ(result.exitStatus, 0) << "the test media are made with ImageMagick, exiftool and ffmpeg "
                                       "(tools/install-deps.sh installs them): "
                                    << result.err;
    return result.exitStatus == 0;
  }();
  EXPECT_TRUE(made);
  return media.path();
}

void CopyMedia(const TempDirectory& folder, const std::vector<std::string>& names) {
  for (const std::string& name : names) fs::copy_file(Media() / name, folder.path() / name);
}

std::string Contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Case {
  const char* what;
  std::vector<std::string> files;
  std::vector<std::string> arguments;
  bool needsModule;  // a value of some entry needs exiv2 or TagLib
};

const Case kCases[] = {
    {"no placeholder", {"IMG_0001.JPG", "scan.png", "song.mp3"}, {"--prefix", "new_"}, false},
    {"the modification time", {"IMG_0001.JPG", "song.mp3"}, {"--prefix", "{mtime:%Y}_"}, false},
    {"a camera's JPEGs by their EXIF dates", {"IMG_0001.JPG", "IMG_0002.JPG"}, {"--prefix", "{taken}_"}, false},
    {"a PNG's date in XMP", {"IMG_0001.JPG", "scan.png"}, {"--prefix", "{taken}_"}, true},
    {"an audio tag", {"song.mp3"}, {"--prefix", "{artist}_"}, true},
};

// The files the dynamic loader opened for one run of program, as it tells
// them under LD_DEBUG.
struct TracedRun {
  ProcessResult result;
  std::string loaded;
};

TracedRun TracedTesmar(const std::string& program, const TempDirectory& folder,
                       const std::vector<std::string>& arguments) {
  const TempDirectory state;
  const fs::path trace = state.path() / "loader";
  TracedRun run;
  run.result = RunProcess(program, arguments, folder.path().string(),
                          {"XDG_STATE_HOME=" + state.path().string(), "LD_DEBUG=files",
                           "LD_DEBUG_OUTPUT=" + trace.string()});
  for (const auto& entry : fs::directory_iterator(state.path())) {
    if (entry.path().filename().string().rfind("loader", 0) == 0) run.loaded += Contents(entry.path());
  }
  return run;
}

TEST(TesmarMetadataModule, TheLibrariesAreMappedOnlyWhereAnEntrysValueNeedsThem) {
  for (const Case& c : kCases) {
    TempDirectory folder;
    CopyMedia(folder, c.files);
    const Snapshot before = folder.Snapshot();
    const TracedRun run = TracedTesmar(kTesmar, folder, c.arguments);
    EXPECT_EQ(run.result.exitStatus, 0) << c.what << ": " << run.result.err;
    EXPECT_NE(folder.Snapshot(), before) << c.what;
    ASSERT_NE(run.loaded.find("libstdc++"), std::string::npos) << c.what << ": the loader told nothing";
    const bool mapped = run.loaded.find(kModule) != std::string::npos;
    EXPECT_EQ(mapped, c.needsModule) << c.what;
    if (!c.needsModule) {
      EXPECT_EQ(run.loaded.find("libexiv2"), std::string::npos) << c.what;
      EXPECT_EQ(run.loaded.find("libtag"), std::string::npos) << c.what;
    }
  }
}

// The program copied alone into a prefix of its own: bin/tesmar, and
// lib/tesmar/ beside it where with says so.
class CopiedProgram {
 public:
  explicit CopiedProgram(const fs::path& module = {}) {
    fs::create_directories(prefix_.path() / "bin");
    fs::copy_file(kTesmar, program());
    if (!module.empty()) {
      fs::create_directories(prefix_.path() / "lib" / "tesmar");
      fs::copy_file(module, prefix_.path() / "lib" / "tesmar" / kModule);
    }
  }
  fs::path program() const { return prefix_.path() / "bin" / "tesmar"; }
  std::string module() const { return (prefix_.path() / "lib" / "tesmar" / kModule).string(); }

 private:
  TempDirectory prefix_;
};

TEST(TesmarMetadataModule, WithoutItsModuleTheProgramRefusesTheRunsThatNeedItAndRenamesNothing) {
  const CopiedProgram alone;
  for (const Case& c : kCases) {
    for (const bool dryRun : {false, true}) {
      TempDirectory folder;
      CopyMedia(folder, c.files);
      const Snapshot before = folder.Snapshot();
      std::vector<std::string> arguments = c.arguments;
      if (dryRun) arguments.insert(arguments.begin(), "--dry-run");
      // Kept entries would be renamed around: the refusal is not a value missing.
      arguments.insert(arguments.begin(), "--if-missing=keep");
      const ProcessResult result = TracedTesmar(alone.program().string(), folder, arguments).result;
      if (!c.needsModule) {
        EXPECT_EQ(result.exitStatus, 0) << c.what << ": " << result.err;
        EXPECT_EQ(result.err, "") << c.what;
        EXPECT_EQ(folder.Snapshot() == before, dryRun) << c.what;
        continue;
      }
      EXPECT_EQ(result.exitStatus, 1) << c.what;
      EXPECT_EQ(result.out, "") << c.what;
      EXPECT_EQ(result.err, "tesmar: cannot read metadata: " + alone.module() +
                                ": cannot open shared object file: No such file or directory\n")
          << c.what;
      EXPECT_EQ(folder.Snapshot(), before) << c.what;
    }
  }
}

TEST(TesmarMetadataModule, TheModuleIsFoundBesideTheProgramAndOneThatIsNotOursIsRefused) {
  struct Placed {
    const char* what;
    fs::path module;
    int exitStatus;
    std::string err;  // after the module's path
  } placed[] = {
      {"the module beside the program", TESMAR_METADATA_MODULE_PATH, 0, ""},
      {"another shared object under its name", TESMAR_KILL_AT_RENAME, 1, ": undefined symbol: tesmar_metadata_readers"},
  };
  for (const Placed& p : placed) {
    const CopiedProgram copied(p.module);
    TempDirectory folder;
    CopyMedia(folder, {"scan.png", "song.mp3"});
    const Snapshot before = folder.Snapshot();
    const ProcessResult result =
        TracedTesmar(copied.program().string(), folder, {"--prefix", "{taken:%Y}_", "scan.png"}).result;
    EXPECT_EQ(result.exitStatus, p.exitStatus) << p.what << ": " << result.err;
    if (p.exitStatus == 0) {
      EXPECT_EQ(folder.Snapshot(), (Snapshot{{"2023_scan.png", before.at("scan.png")},
                                            {"song.mp3", before.at("song.mp3")}}))
          << p.what;
    } else {
      EXPECT_EQ(result.err, "tesmar: cannot read metadata: " + copied.module() + p.err + "\n") << p.what;
      EXPECT_EQ(folder.Snapshot(), before) << p.what;
    }
  }
}

}  // namespace
