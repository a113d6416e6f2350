// tesmar --edit run as a process on real temporary folders, with a scripted
// editor that rewrites the file it is given.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "process.h"
#include "temp_directory.h"

namespace {

namespace fs = std::filesystem;
using tesmar::testing::ProcessResult;
using tesmar::testing::RunProcess;
using tesmar::testing::SnapshotOf;
using tesmar::testing::TempDirectory;
using Snapshot = std::map<std::string, std::string>;
// Lines of the edit as the editor sees them, and what it makes of each:
// the new line, or "" to delete it; a pair with "" first adds a line.
using Rules = std::vector<std::pair<std::string, std::string>>;

// Path of the tesmar program under test; Run and Plain both start it through /usr/bin/env so that
// the environment can be set per run.
const std::string kTesmar = TESMAR_PROGRAM;
// The scripted editor. Run puts it into EDITOR with the quoted rules path as its own first
// argument, so tesmar must add the edit's path after it.
const std::string kEditor = TESMAR_SCRIPTED_EDITOR;

// Reads the whole file as bytes, so NULs, CR and bytes that are not UTF-8 come back unchanged.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// A folder to rename in, a journal folder, a TMPDIR of its own (so that
// what an edit leaves behind is seen), and the editor's script.
class EditSession {
 public:
  // The folder tesmar works in. Each file the tests write there holds its own original name, so a
  // snapshot maps each current name to the name it started with.
  TempDirectory folder;

  // The environment of a run whose editor applies rules; more: further
  // "NAME=value".
  ProcessResult Run(const std::vector<std::string>& arguments, const Rules& rules,
                    const std::vector<std::string>& more = {}) const {
    // Each rule is written as from, NUL, to, NUL, so a name may hold tabs or newlines and an empty
    // side is just a lone NUL. For example {"1\ta.txt", "1\tfirst.txt"} becomes "1\ta.txt\0"
    // followed by "1\tfirst.txt\0".
    std::string script;
    for (const auto& [from, to] : rules) script += from + '\0' + to + '\0';
    // The temporary stream is flushed and closed at the end of this statement, before the process
    // starts. Each Run rewrites the rules, so an empty Rules leaves an empty script rather than
    // the previous one.
    std::ofstream(rulesPath(), std::ios::binary) << script;
    // VISUAL is set empty so that EDITOR is the one used; a later VISUAL in more overrides it.
    // EDIT_SEEN names the file the editor copies its input to, which Seen reads back.
    std::vector<std::string> command = {"XDG_STATE_HOME=" + state_.path().string(), "TMPDIR=" + TmpDir(), "VISUAL=",
                                        "EDITOR=" + kEditor + " '" + rulesPath() + "'",
                                        "EDIT_SEEN=" + SeenPath()};
    // env applies its assignments in order, so a NAME=value in more replaces the default above.
    // The TMPDIR and VISUAL tests depend on this.
    command.insert(command.end(), more.begin(), more.end());
    command.push_back(kTesmar);
    command.insert(command.end(), arguments.begin(), arguments.end());
    // The folder is the working directory, so operands such as "a.txt" or "-C one" resolve inside
    // it.
    return RunProcess("/usr/bin/env", command, folder.path().string());
  }

  // A run without an editor's script, as a user types it.
  ProcessResult Plain(const std::vector<std::string>& arguments) const {
    // Uses the same XDG_STATE_HOME as Run, so an --undo here finds the journal that an earlier Run
    // wrote. Without it, undo would look in the caller's own state folder.
    std::vector<std::string> command = {"XDG_STATE_HOME=" + state_.path().string(), kTesmar};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return RunProcess("/usr/bin/env", command, folder.path().string());
  }

  std::string TmpDir() const { return tmp_.path().string(); }
  // The text as the editor was given it.
  std::string Seen() const { return ReadAll(SeenPath()); }
  // A companion file the editor writes next to the seen copy. TheFileIsPrivate compares it with
  // "700 600".
  std::string SeenModes() const { return ReadAll(SeenPath() + ".modes"); }
  std::string SeenPath() const { return (scripts_.path() / "seen.txt").string(); }
  // What the edits left in TMPDIR.
  std::vector<std::string> Left() const {
    std::vector<std::string> left;
    // Walks the whole TMPDIR tree. Tests only compare the result with an empty vector, so the
    // unspecified order of the walk does not matter.
    for (const auto& entry : fs::recursive_directory_iterator(tmp_.path())) left.push_back(entry.path().string());
    return left;
  }

 private:
  // The rules sit in scripts_, not in TMPDIR, so they never count as something an edit left
  // behind.
  std::string rulesPath() const { return (scripts_.path() / "rules").string(); }

  // Each EditSession owns three folders of its own beside folder: the state (journal) home, the
  // TMPDIR and the editor's scripts.
  TempDirectory state_;
  TempDirectory tmp_;
  TempDirectory scripts_;
};

// The path in the last "kept in '...'" of err.
std::string KeptPath(const std::string& err) {
  const std::string marker = "the edit is kept in '";
  // rfind takes the last occurrence of the marker. For example, "...the edit is kept in '/t/e':
  // ..." yields "/t/e". An err without the marker yields "", which callers assert against.
  const std::size_t at = err.rfind(marker);
  if (at == std::string::npos) return {};
  const std::size_t start = at + marker.size();
  // If no closing quote follows, find returns npos and substr takes the rest of err.
  return err.substr(start, err.find('\'', start) - start);
}

// Table-driven: each case starts a fresh session, applies one set of rules and checks stdout, the
// final names and an empty TMPDIR.
TEST(TesmarEdit, TheEditedNamesAreRenamedAndTheFileIsRemoved) {
  struct EditCase {
    const char* what;
    std::vector<std::string> files;
    std::vector<std::string> arguments;
    Rules rules;
    std::string out;
    Snapshot after;
  };
  // Names in the editor's lines and in stdout are escaped, as the cases show: a backslash is
  // doubled, a non-UTF-8 byte becomes \xFF, a newline becomes \x0A and a trailing space becomes
  // \x20. Entries are numbered in byte order, so back\slash is 1 and plain is 4. With operands in
  // two folders, sub/b.txt is offered as "2\tb.txt", its bare name.
  const std::vector<EditCase> cases = {
      {"one name changed", {"a.txt", "b.txt"}, {"--edit"}, {{"1\ta.txt", "1\tfirst.txt"}},
       "renamed  a.txt -> first.txt\n", {{"first.txt", "a.txt"}, {"b.txt", "b.txt"}}},
      {"a deleted line leaves its entry alone", {"a.txt", "b.txt"}, {"--edit", "--prefix", "x_"},
       {{"1\tx_a.txt", ""}}, "renamed  b.txt -> x_b.txt\n", {{"a.txt", "a.txt"}, {"x_b.txt", "b.txt"}}},
      {"the plan of a pattern, adjusted", {"IMG_1.jpg", "IMG_2.jpg", "notes"},
       {"--edit", "--regex", "--find", "IMG_(\\d)", "--replace", "photo-$1"}, {{"2\tphoto-2.jpg", "2\tbest.jpg"}},
       "renamed  IMG_1.jpg -> photo-1.jpg\nrenamed  IMG_2.jpg -> best.jpg\n",
       {{"photo-1.jpg", "IMG_1.jpg"}, {"best.jpg", "IMG_2.jpg"}, {"notes", "notes"}}},
      {"names with a newline, a backslash, bytes not UTF-8 and a trailing space",
       {"new\nline", "back\\slash", "bad\xFF", "plain"}, {"--edit"},
       {{"1\tback\\\\slash", "1\tback\\\\slash\\x20"}, {"2\tbad\\xFF", "2\tbad\\xFE"},
        {"3\tnew\\x0Aline", "3\tnew\\x0Dline"}, {"4\tplain", "4\ttab\\x09\\\\"}},
       "renamed  back\\\\slash -> back\\\\slash \nrenamed  bad\\xFF -> bad\\xFE\nrenamed  new\\x0Aline -> new\\x0Dline\n"
       "renamed  plain -> tab\\x09\\\\\n",
       {{"back\\slash ", "back\\slash"}, {"bad\xFE", "bad\xFF"}, {"new\rline", "new\nline"}, {"tab\t\\", "plain"}}},
      {"operands in two folders", {"a.txt", "sub/b.txt"}, {"--edit", "a.txt", "sub/b.txt"},
       {{"2\tb.txt", "2\tc.txt"}}, "renamed  sub/b.txt -> sub/c.txt\n", {{"a.txt", "a.txt"}, {"sub", "/"}}},
      {"nothing changed", {"a.txt"}, {"--edit", "--suffix", "_s"}, {{"1\ta_s.txt", "1\ta.txt"}},
       "Nothing to rename.\n", {{"a.txt", "a.txt"}}},
  };
  // SCOPED_TRACE labels every failure inside this loop body with the case's what.
  for (const EditCase& edit : cases) {
    SCOPED_TRACE(edit.what);
    EditSession session;
    for (const std::string& file : edit.files) {
      // Only the first path component is created, so a case can nest one folder deep at most.
      if (file.find('/') != std::string::npos) session.folder.MakeDirectory(file.substr(0, file.find('/')));
      session.folder.WriteFile(file, file);
    }
    const ProcessResult result = session.Run(edit.arguments, edit.rules);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, edit.out);
    EXPECT_EQ(session.folder.Snapshot(), edit.after);
    // An empty TMPDIR after a successful run shows that the edit file was removed.
    EXPECT_EQ(session.Left(), std::vector<std::string>());
  }
}

// The only entry is hidden, so nothing is offered. EDIT_EXIT=1 would make any editor run fail;
// exit 0 and no seen file show that no editor was started.
TEST(TesmarEdit, AFolderWithNothingToNameOpensNoEditor) {
  EditSession session;
  session.folder.WriteFile(".hidden", "h");
  const ProcessResult result = session.Run({"--edit"}, {}, {"EDIT_EXIT=1"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out, "Nothing to rename.\n");
  EXPECT_FALSE(fs::exists(session.SeenPath()));
}

// A swap, a shift by one and a cycle each need a target name that is still taken when its rename
// starts. The test checks that every case lands as planned and that --undo restores the original
// names.
TEST(TesmarEdit, SwapsAndASequenceShiftedByOneGoRoundAndAreUndone) {
  struct RoundCase {
    const char* what;
    std::vector<std::string> files;
    Rules rules;
    Snapshot after;
  };
  const std::vector<RoundCase> cases = {
      {"a swap", {"x-y.txt", "y-x.txt"}, {{"1\tx-y.txt", "1\ty-x.txt"}, {"2\ty-x.txt", "2\tx-y.txt"}},
       {{"y-x.txt", "x-y.txt"}, {"x-y.txt", "y-x.txt"}}},
      {"a sequence shifted by one", {"1.jpg", "2.jpg", "3.jpg"},
       {{"1\t1.jpg", "1\t2.jpg"}, {"2\t2.jpg", "2\t3.jpg"}, {"3\t3.jpg", "3\t4.jpg"}},
       {{"2.jpg", "1.jpg"}, {"3.jpg", "2.jpg"}, {"4.jpg", "3.jpg"}}},
      {"a cycle of three", {"a", "b", "c"}, {{"1\ta", "1\tb"}, {"2\tb", "2\tc"}, {"3\tc", "3\ta"}},
       {{"b", "a"}, {"c", "b"}, {"a", "c"}}},
  };
  for (const RoundCase& round : cases) {
    SCOPED_TRACE(round.what);
    EditSession session;
    Snapshot before;
    for (const std::string& file : round.files) {
      session.folder.WriteFile(file, file);
      before[file] = file;
    }
    const ProcessResult edit = session.Run({"--edit"}, round.rules);
    EXPECT_EQ(edit.exitStatus, 0) << edit.err;
    EXPECT_EQ(session.folder.Snapshot(), round.after);
    const ProcessResult undo = session.Plain({"--undo"});
    EXPECT_EQ(undo.exitStatus, 0) << undo.err;
    EXPECT_EQ(session.folder.Snapshot(), before);
  }
}

// The dry run's IMG_2 is numbered before IMG_10, so ordering is not by bytes alone. The photos/
// entry gets its own directory header.
TEST(TesmarEdit, TheFileIsPrivateAndSaysWhatEachEntryIsOffered) {
  EditSession session;
  session.folder.MakeDirectory("photos");
  for (const char* name : {"IMG_10.jpg", "IMG_2.jpg", "photos/IMG_3.jpg", ".hidden"}) session.folder.WriteFile(name, name);
  // Empty rules leave the offered text as it is, so the plan shown is the prefix's own.
  const ProcessResult result = session.Run({"--edit", "-n", "--prefix", "x_", "IMG_10.jpg", "IMG_2.jpg", "photos/IMG_3.jpg"}, {});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  // The editor records the modes of what it was given; see SeenModes.
  EXPECT_EQ(session.SeenModes(), "700 600");
  const std::string seen = session.Seen();
  // Text before the first directory header is not compared; only the entry lines from there on
  // are.
  const std::size_t lines = seen.find("# in the directory '.':\n");
  ASSERT_NE(lines, std::string::npos) << seen;
  // When the proposal differs from the current name, a "#N" line with the old name precedes the
  // "N" line with the new one.
  EXPECT_EQ(seen.substr(lines),
            "# in the directory '.':\n#1\tIMG_2.jpg\n1\tx_IMG_2.jpg\n#2\tIMG_10.jpg\n2\tx_IMG_10.jpg\n"
            "# in the directory 'photos/':\n#3\tIMG_3.jpg\n3\tx_IMG_3.jpg\n");
  // The dry run shows the plan after the edit and renames nothing.
  EXPECT_EQ(result.out,
            "would rename  IMG_2.jpg -> x_IMG_2.jpg\nwould rename  IMG_10.jpg -> x_IMG_10.jpg\n"
            "would rename  photos/IMG_3.jpg -> photos/x_IMG_3.jpg\n");
  EXPECT_EQ(session.folder.Snapshot(),
            (Snapshot{{"IMG_10.jpg", "IMG_10.jpg"}, {"IMG_2.jpg", "IMG_2.jpg"}, {"photos", "/"}, {".hidden", ".hidden"}}));
}

// With no operands the whole folder is offered. Dotfiles are left out, so only a and b appear,
// numbered 1 and 2.
TEST(TesmarEdit, AWholeFolderLeavesHiddenEntriesOut) {
  EditSession session;
  for (const char* name : {"b", "a", ".hidden"}) session.folder.WriteFile(name, name);
  const ProcessResult result = session.Run({"--edit", "-n"}, {});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  const std::string seen = session.Seen();
  EXPECT_NE(seen.find("\n1\ta\n2\tb\n"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("hidden"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("\n3\t"), std::string::npos) << seen;
}

TEST(TesmarEdit, ABadEditRenamesNothingAndKeepsTheFileForEditingAgain) {
  EditSession session;
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) session.folder.WriteFile(name, name);
  const ProcessResult bad =
      session.Run({"--edit"}, {{"1\ta.txt", "1\tx/y"}, {"2\tb.txt", "2\tbee.txt"}, {"3\tc.txt", "3\t.."},
                               {"", "2\tagain.txt"}, {"", "7\tseven"}});
  // A bad edit exits with status 2, renames nothing and keeps the edited file.
  EXPECT_EQ(bad.exitStatus, 2);
  EXPECT_EQ(bad.out, "");
  const std::string kept = KeptPath(bad.err);
  ASSERT_NE(kept, "") << bad.err;
  EXPECT_EQ(bad.err, "tesmar: line 5 of the edit: a name cannot hold '/'\n"
                     "tesmar: line 7 of the edit: '.' and '..' are not names\n"
                     "tesmar: line 8 of the edit: the number 2 is given twice (also on line 6)\n"
                     "tesmar: line 9 of the edit: no entry has the number 7\n"
                     "tesmar: the edit is kept in '" + kept + "': tesmar --edit=FILE with the same options and "
                     "folders edits it again\n"
                     "tesmar: 4 bad lines in the edit; nothing was renamed\n");
  EXPECT_EQ(session.folder.Snapshot(), (Snapshot{{"a.txt", "a.txt"}, {"b.txt", "b.txt"}, {"c.txt", "c.txt"}}));
  // The file as edited, bad lines and all.
  EXPECT_NE(ReadAll(kept).find("\n1\tx/y\n2\tbee.txt\n"), std::string::npos) << ReadAll(kept);

  // Edited again: the editor gets the kept text, with the work done in it.
  const ProcessResult again = session.Run({"--edit=" + kept}, {{"1\tx/y", "1\tay.txt"}, {"3\t..", "3\tsee.txt"},
                                                               {"2\tagain.txt", ""}, {"7\tseven", ""}});
  // The second editor is given the kept text, not a fresh proposal, so bee.txt from the first edit
  // carries over.
  EXPECT_NE(session.Seen().find("2\tbee.txt\n"), std::string::npos) << session.Seen();
  EXPECT_EQ(again.exitStatus, 0) << again.err;
  EXPECT_EQ(again.out, "renamed  a.txt -> ay.txt\nrenamed  b.txt -> bee.txt\nrenamed  c.txt -> see.txt\n");
  EXPECT_EQ(session.folder.Snapshot(), (Snapshot{{"ay.txt", "a.txt"}, {"bee.txt", "b.txt"}, {"see.txt", "c.txt"}}));

  // The kept file no longer fits the entries: refused before any editor.
  const ProcessResult stale = session.Run({"--edit=" + kept}, {});
  EXPECT_EQ(stale.exitStatus, 2);
  EXPECT_EQ(stale.err, "tesmar: the edit '" + kept + "' was not written for these entries (the folder, the options or "
                       "the entries differ); nothing was renamed\n");
  EXPECT_EQ(session.folder.Snapshot(), (Snapshot{{"ay.txt", "a.txt"}, {"bee.txt", "b.txt"}, {"see.txt", "c.txt"}}));
}

// A kept edit records its folder. The same names under "two" are refused, while "./one/" is
// accepted, so the folder is matched as a folder rather than by how its path is written.
TEST(TesmarEdit, AKeptEditIsForItsOwnFolderOnly) {
  EditSession session;
  session.folder.MakeDirectory("one");
  session.folder.MakeDirectory("two");
  for (const char* name : {"one/a.txt", "two/a.txt"}) session.folder.WriteFile(name, name);
  // An empty new name makes the edit bad, which is how a kept file is produced here.
  const ProcessResult bad = session.Run({"-C", "one", "--edit"}, {{"1\ta.txt", "1\t"}});
  ASSERT_EQ(bad.exitStatus, 2);
  const std::string kept = KeptPath(bad.err);
  ASSERT_NE(kept, "") << bad.err;
  // The same names in another folder: refused.
  const ProcessResult other = session.Run({"-C", "two", "--edit=" + kept}, {{"1\t", "1\tb.txt"}});
  EXPECT_EQ(other.exitStatus, 2);
  EXPECT_NE(other.err.find("was not written for these entries"), std::string::npos) << other.err;
  EXPECT_EQ(SnapshotOf(session.folder.path() / "two"), (Snapshot{{"a.txt", "two/a.txt"}}));
  // Its own folder, by another path: taken.
  const ProcessResult own = session.Run({"-C", "./one/", "--edit=" + kept}, {{"1\t", "1\tb.txt"}});
  EXPECT_EQ(own.exitStatus, 0) << own.err;
  EXPECT_EQ(SnapshotOf(session.folder.path() / "one"), (Snapshot{{"b.txt", "one/a.txt"}}));
}

// A failing editor yields exit 1, no output, unchanged names and an empty TMPDIR.
TEST(TesmarEdit, AnEditorThatFailsRenamesNothing) {
  struct FailCase {
    const char* what;
    std::vector<std::string> environment;
    std::string err;
  };
  const std::vector<FailCase> cases = {
      {"a status other than 0", {"EDIT_EXIT=3"}, "ended with the exit status 3; nothing was renamed\n"},
      // The shell between tesmar and the editor may report the signal as
      // its own exit status, 128 + 9.
      {"killed", {"EDIT_KILL=1"}, "; nothing was renamed\n"},
  };
  for (const FailCase& fail : cases) {
    SCOPED_TRACE(fail.what);
    EditSession session;
    session.folder.WriteFile("a.txt", "a");
    const ProcessResult result = session.Run({"--edit"}, {{"1\ta.txt", "1\tb.txt"}}, fail.environment);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.out, "");
    // Text from the shell may come before tesmar's own line, so the check starts at the first
    // "tesmar: ".
    const std::size_t said = result.err.find("tesmar: ");
    ASSERT_NE(said, std::string::npos) << result.err;
    const std::string line = result.err.substr(said);
    EXPECT_TRUE(line.starts_with("tesmar: the editor '")) << result.err;
    EXPECT_TRUE(line.ends_with(fail.err)) << result.err;
    // tesmar reports an editor failure in exactly one line.
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << result.err;
    EXPECT_EQ(session.folder.Snapshot(), (Snapshot{{"a.txt", "a"}}));
    EXPECT_EQ(session.Left(), std::vector<std::string>());
  }
}

// The editor's script renames a.txt while the edit is open. b.txt is not renamed either: one
// conflict stops the whole plan, with exit 4, and the edit is kept.
TEST(TesmarEdit, AnEntryRenamedDuringTheEditIsAConflict) {
  EditSession session;
  for (const char* name : {"a.txt", "b.txt"}) session.folder.WriteFile(name, name);
  const ProcessResult result = session.Run({"--edit"}, {{"1\ta.txt", "1\tA.txt"}, {"2\tb.txt", "2\tB.txt"}},
                                           {"EDIT_RENAME=a.txt\telsewhere.txt"});
  EXPECT_EQ(result.exitStatus, 4);
  EXPECT_EQ(result.out, "");
  const std::string kept = KeptPath(result.err);
  ASSERT_NE(kept, "") << result.err;
  EXPECT_EQ(result.err, "tesmar: 'a.txt' -> 'A.txt': the entry was renamed or replaced while its new name was edited\n"
                        "tesmar: 1 conflict; nothing was renamed\n"
                        "tesmar: the edit is kept in '" + kept + "': tesmar --edit=FILE with the same options and "
                        "folders edits it again\n");
  EXPECT_EQ(session.folder.Snapshot(), (Snapshot{{"elsewhere.txt", "a.txt"}, {"b.txt", "b.txt"}}));
  EXPECT_TRUE(fs::exists(kept));
}

// A second tesmar renames b.txt to b_x.txt while the editor runs. It succeeds, and the first run
// then reports b.txt as a conflict and renames neither entry.
TEST(TesmarEdit, TheFolderIsNotLockedDuringTheEditAndAnotherRunThereIsSeenAfter) {
  EditSession session;
  for (const char* name : {"a.txt", "b.txt"}) session.folder.WriteFile(name, name);
  // Another tesmar renames b.txt in the folder while the editor runs.
  const ProcessResult result = session.Run({"--edit"}, {{"1\ta.txt", "1\tA.txt"}, {"2\tb.txt", "2\tB.txt"}},
                                           {"EDIT_RUN=" + kTesmar + " --no-journal --suffix _x b.txt >/dev/null"});
  EXPECT_EQ(result.exitStatus, 4) << result.err;
  EXPECT_NE(result.err.find("tesmar: 'b.txt' -> 'B.txt': the entry was renamed or replaced while its new name was "
                            "edited\n"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(session.folder.Snapshot(), (Snapshot{{"a.txt", "a.txt"}, {"b_x.txt", "b.txt"}}));
}

// Another file is moved onto the name a.txt during the edit. Even though the name is unchanged, it
// counts as a conflict and the file there keeps its name.
TEST(TesmarEdit, AnEntryReplacedUnderItsNameDuringTheEditIsAConflict) {
  EditSession session;
  for (const char* name : {"a.txt", "other"}) session.folder.WriteFile(name, name);
  // Another file takes the name a.txt while the editor runs.
  const ProcessResult result =
      session.Run({"--edit", "a.txt"}, {{"1\ta.txt", "1\tA.txt"}}, {"EDIT_RENAME=other\ta.txt"});
  EXPECT_EQ(result.exitStatus, 4) << result.err;
  EXPECT_NE(result.err.find("'a.txt' -> 'A.txt': the entry was renamed or replaced"), std::string::npos) << result.err;
  EXPECT_EQ(session.folder.Snapshot(), (Snapshot{{"a.txt", "other"}}));
}

// Runs through the editor write the same journal as other runs, so a plain --undo reverses them.
TEST(TesmarEdit, AnEditRunIsJournaledAndUndone) {
  EditSession session;
  for (const char* name : {"a.txt", "b.txt"}) session.folder.WriteFile(name, name);
  const ProcessResult edit = session.Run({"--edit"}, {{"1\ta.txt", "1\tone.txt"}, {"2\tb.txt", "2\ttwo.txt"}});
  ASSERT_EQ(edit.exitStatus, 0) << edit.err;
  EXPECT_EQ(session.folder.Snapshot(), (Snapshot{{"one.txt", "a.txt"}, {"two.txt", "b.txt"}}));
  const ProcessResult undo = session.Plain({"--undo"});
  EXPECT_EQ(undo.exitStatus, 0) << undo.err;
  EXPECT_EQ(session.folder.Snapshot(), (Snapshot{{"a.txt", "a.txt"}, {"b.txt", "b.txt"}}));
}

// The TMPDIR path has a space, quotes and a $ in it, which would break if tesmar pasted the path
// into shell text. The rename succeeding and the folder being empty afterwards show that it was
// passed as a separate argument and cleaned up.
TEST(TesmarEdit, TheEditorsCommandTakesArgumentsAndThePathIsNeverSpliced) {
  EditSession session;
  session.folder.WriteFile("a.txt", "a");
  // A TMPDIR with a space, quotes and a $ in it, and an editor with an
  // argument of its own before the path.
  const fs::path odd = fs::path(session.TmpDir()) / "it's \"odd\" $HOME";
  fs::create_directory(odd);
  const ProcessResult result = session.Run({"--edit"}, {{"1\ta.txt", "1\tb.txt"}}, {"TMPDIR=" + odd.string()});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(session.folder.Snapshot(), (Snapshot{{"b.txt", "a"}}));
  EXPECT_TRUE(fs::is_empty(odd));
}

// VISUAL=false comes after the default empty VISUAL, so it wins over the EDITOR that would rename.
// The failure is reported under 'false'.
TEST(TesmarEdit, VisualComesBeforeEditorAndAnEmptyOneCountsAsUnset) {
  EditSession session;
  session.folder.WriteFile("a.txt", "a");
  // VISUAL fails; EDITOR would rename.
  const ProcessResult visual = session.Run({"--edit"}, {{"1\ta.txt", "1\tb.txt"}}, {"VISUAL=false"});
  EXPECT_EQ(visual.exitStatus, 1);
  EXPECT_EQ(visual.err, "tesmar: the editor 'false' ended with the exit status 1; nothing was renamed\n");
  EXPECT_EQ(session.folder.Snapshot(), (Snapshot{{"a.txt", "a"}}));
}

// With --json the reports go to stdout as one JSON object per line and stderr stays empty.
TEST(TesmarEdit, JsonSaysEachBadLineAndTheKeptFile) {
  EditSession session;
  session.folder.WriteFile("a.txt", "a");
  const ProcessResult result = session.Run({"--edit", "--json"}, {{"1\ta.txt", "1\t"}});
  EXPECT_EQ(result.exitStatus, 2);
  EXPECT_EQ(result.err, "");
  std::vector<nlohmann::json> records;
  std::istringstream lines(result.out);
  // parse throws on a line that is not JSON, which fails the test.
  for (std::string line; std::getline(lines, line);) records.push_back(nlohmann::json::parse(line));
  // Exactly three records: the bad line, the kept file, and a summary carrying the exit status 2.
  ASSERT_EQ(records.size(), 3u) << result.out;
  EXPECT_EQ(records[0]["code"], "bad-edit");
  EXPECT_EQ(records[0]["message"], "line 5 of the edit: the new name is empty");
  EXPECT_EQ(records[1]["code"], "edit-kept");
  EXPECT_EQ(records[2]["status"], "summary");
  EXPECT_EQ(records[2]["exit"], 2);
}

}  // namespace
