// The tesmar program on real mounted file systems that cannot refuse to
// replace an entry in one call or that ignore letter case: an exFAT card
// through exfat-fuse, and a FUSE pass-through that refuses the rename's
// flags and, if asked, hard links.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "mounts.h"
#include "process.h"
#include "temp_directory.h"

namespace {

using tesmar::testing::ExfatMount;
using tesmar::testing::Mount;
using tesmar::testing::PassthroughMount;
using tesmar::testing::ProcessResult;
using tesmar::testing::RunProcess;
using tesmar::testing::SnapshotOf;
using Snapshot = std::map<std::string, std::string>;

const std::string kTesmar = TESMAR_PROGRAM;

#define SKIP_UNLESS_MOUNTED(mount) \
  if (!(mount).skipReason().empty()) GTEST_SKIP() << (mount).skipReason()

void Write(const std::filesystem::path& path, const std::string& contents) {
  std::ofstream(path, std::ios::binary) << contents;
}

ProcessResult Tesmar(const Mount& mount, const std::vector<std::string>& arguments) {
  return RunProcess(kTesmar, arguments, mount.path().string());
}

TEST(TesmarOnExfat, NothingIsRenamedUnlessTheRiskOfReplacingIsAccepted) {
  ExfatMount card;
  SKIP_UNLESS_MOUNTED(card);
  Write(card.path() / "a.txt", "A");
  Write(card.path() / "b.txt", "B");
  ProcessResult result = Tesmar(card, {"--prefix", "x_"});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("this file system cannot refuse to replace an existing entry"), std::string::npos)
      << result.err;
  EXPECT_EQ(SnapshotOf(card.path()), (Snapshot{{"a.txt", "A"}, {"b.txt", "B"}}));

  result = Tesmar(card, {"--prefix", "x_", "--allow-replace-race"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(SnapshotOf(card.path()), (Snapshot{{"x_a.txt", "A"}, {"x_b.txt", "B"}}));
}

TEST(TesmarOnExfat, AChangeOfCaseAloneIsStoredAndChecked) {
  ExfatMount card;
  SKIP_UNLESS_MOUNTED(card);
  Write(card.path() / "IMG_0001.JPG", "1");
  Write(card.path() / "IMG_0002.JPG", "2");
  std::filesystem::create_directory(card.path() / "DCIM.OLD");
  const ProcessResult result = Tesmar(card, {"--case", "lower-ext", "--allow-replace-race"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(SnapshotOf(card.path()), (Snapshot{{"IMG_0001.jpg", "1"}, {"IMG_0002.jpg", "2"}, {"DCIM.old", "/"}}));
  // Nothing is left to do.
  const ProcessResult again = Tesmar(card, {"--case", "lower-ext", "--allow-replace-race"});
  EXPECT_EQ(again.out, "Nothing to rename.\n");
}

TEST(TesmarOnExfat, NamesThatFoldTogetherAreRefusedBeforeTheFirstRename) {
  ExfatMount card;
  SKIP_UNLESS_MOUNTED(card);
  Write(card.path() / "A.txt", "A");
  Write(card.path() / "X.txt", "X");
  Write(card.path() / "b.txt", "B");
  const ProcessResult result = Tesmar(card, {"--find", "A", "--replace", "x", "--allow-replace-race"});
  EXPECT_EQ(result.exitStatus, 4);
  EXPECT_EQ(result.err,
            "tesmar: 'A.txt' -> 'x.txt': the new name is taken by an entry that is not renamed\n"
            "tesmar: 1 conflict; nothing was renamed\n");
  EXPECT_EQ(SnapshotOf(card.path()), (Snapshot{{"A.txt", "A"}, {"X.txt", "X"}, {"b.txt", "B"}}));
}

// The card's own state folder, so that no other run is taken for its own.
ProcessResult TesmarWithState(const Mount& mount, const tesmar::testing::TempDirectory& state,
                              std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {"XDG_STATE_HOME=" + state.path().string(), kTesmar});
  return RunProcess("/usr/bin/env", arguments, mount.path().string());
}

TEST(TesmarOnExfat, ChangesOfCaseBeyondAToZAreMadeAndUndone) {
  ExfatMount card;
  SKIP_UNLESS_MOUNTED(card);
  const tesmar::testing::TempDirectory state;
  Write(card.path() / "ascii.txt", "a");
  Write(card.path() / "\u00E9t\u00E9.txt", "e");
  ProcessResult result = TesmarWithState(card, state, {"--unicode-case", "--case", "upper-name", "--allow-replace-race"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(SnapshotOf(card.path()), (Snapshot{{"ASCII.TXT", "a"}, {"\u00C9T\u00C9.TXT", "e"}}));
  result = TesmarWithState(card, state, {"--undo", "--allow-replace-race"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(SnapshotOf(card.path()), (Snapshot{{"ascii.txt", "a"}, {"\u00E9t\u00E9.txt", "e"}}));
}

TEST(TesmarOnExfat, ANamedEntryBeyondAToZIsRenamedToo) {
  ExfatMount card;
  SKIP_UNLESS_MOUNTED(card);
  std::filesystem::create_directory(card.path() / "dir");
  Write(card.path() / "dir" / "\u00E9t\u00E9.txt", "e");
  const ProcessResult result =
      Tesmar(card, {"--unicode-case", "--case", "upper-name", "--allow-replace-race", "dir/\u00E9t\u00E9.txt"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(SnapshotOf(card.path() / "dir"), (Snapshot{{"\u00C9T\u00C9.TXT", "e"}}));
}

TEST(TesmarOnExfat, TheCardDecidesWhichNamesAreOne) {
  // Unicode's simple folding takes the Kelvin sign for "k"; the card keeps
  // them apart. Where both are there, the new name is taken; alone, the
  // entry is renamed (in two steps, one rename more than it needs).
  const struct {
    const char* what;
    Snapshot before;
    int status;
    Snapshot after;
  } cases[] = {
      {"alone", {{"\u212A.txt", "K"}}, 0, {{"k.txt", "K"}}},
      {"beside k.txt", {{"\u212A.txt", "K"}, {"k.txt", "k"}}, 4, {{"\u212A.txt", "K"}, {"k.txt", "k"}}},
      // Unicode's full folding would take these for one name; the card does not.
      {"stra\u00DFe beside strasse",
       {{"Stra\u00DFe.txt", "s"}, {"strasse.txt", "S"}},
       0,
       {{"stra\u00DFe.txt", "s"}, {"strasse.txt", "S"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ExfatMount card;
    SKIP_UNLESS_MOUNTED(card);
    for (const auto& [name, contents] : c.before) Write(card.path() / name, contents);
    const ProcessResult result = Tesmar(card, {"--unicode-case", "--case", "lower-name", "--allow-replace-race"});
    EXPECT_EQ(result.exitStatus, c.status) << result.err;
    EXPECT_EQ(SnapshotOf(card.path()), c.after);
  }
}

TEST(TesmarOnFuse, WithLinksTheRenamesNeverReplace) {
  PassthroughMount mount({.refuseNoreplace = true, .refuseLink = false});
  SKIP_UNLESS_MOUNTED(mount);
  Write(mount.path() / "a.txt", "A");
  Write(mount.path() / "b.txt", "B");
  // a.txt -> b.txt is taken: refused by the check; then by the link itself.
  ProcessResult result = Tesmar(mount, {"--find", "a", "--replace", "b"});
  EXPECT_EQ(result.exitStatus, 4);
  result = Tesmar(mount, {"--prefix", "x_"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(SnapshotOf(mount.path()), (Snapshot{{"x_a.txt", "A"}, {"x_b.txt", "B"}}));
}

TEST(TesmarOnFuse, WithoutFlagAndLinksTheRunRefuses) {
  PassthroughMount mount({.refuseNoreplace = true, .refuseLink = true});
  SKIP_UNLESS_MOUNTED(mount);
  Write(mount.path() / "a.txt", "A");
  ProcessResult result = Tesmar(mount, {"--prefix", "x_"});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.err,
            "tesmar: cannot rename 'a.txt' to 'x_a.txt': this file system cannot refuse to replace an existing "
            "entry (--allow-replace-race renames all the same); 0 of 1 rename was made\n");
  EXPECT_EQ(SnapshotOf(mount.backingPath()), (Snapshot{{"a.txt", "A"}}));
  result = Tesmar(mount, {"--prefix", "x_", "--allow-replace-race"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(SnapshotOf(mount.path()), (Snapshot{{"x_a.txt", "A"}}));
}

// A swap and a cycle of three go round by a temporary name on a card that
// ignores case and keeps no inode numbers of its own, and on a file system
// that renames by link and unlink; their undo and redo too.
void SwapAndCycleAreMadeAndUndone(const Mount& mount, const std::vector<std::string>& more) {
  const Snapshot before = {{"p1-p2.txt", "12"}, {"p2-p1.txt", "21"}, {"pa", "A"}, {"pb", "B"}, {"pc", "C"}};
  const Snapshot after = {{"p1-p2.txt", "21"}, {"p2-p1.txt", "12"}, {"pa", "C"}, {"pb", "A"}, {"pc", "B"}};
  for (const auto& [name, contents] : before) Write(mount.path() / name, contents);
  std::vector<std::string> arguments = {"--regex", "--find", "^(\\w+)-(\\w+)|p(?:(a)|(b)|c)$", "--replace",
                                        "${1:+$2-$1:p${3:+b:${4:+c:a}}}"};
  arguments.insert(arguments.end(), more.begin(), more.end());
  ProcessResult result = Tesmar(mount, arguments);
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(SnapshotOf(mount.path()), after);
  for (const char* option : {"--undo", "--redo", "--undo"}) {
    SCOPED_TRACE(option);
    std::vector<std::string> reverse = {option};
    reverse.insert(reverse.end(), more.begin(), more.end());
    result = Tesmar(mount, reverse);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(SnapshotOf(mount.path()), option == std::string("--redo") ? after : before);
  }
}

TEST(TesmarOnExfat, ASwapAndACycleAreMadeAndUndone) {
  ExfatMount card;
  SKIP_UNLESS_MOUNTED(card);
  SwapAndCycleAreMadeAndUndone(card, {"--allow-replace-race"});
}

TEST(TesmarOnFuse, ASwapAndACycleAreMadeAndUndoneByLinks) {
  PassthroughMount mount({.refuseNoreplace = true, .refuseLink = false});
  SKIP_UNLESS_MOUNTED(mount);
  SwapAndCycleAreMadeAndUndone(mount, {});
}

}  // namespace
