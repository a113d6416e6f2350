// The journaled run as a process sees it: a run killed at any moment and
// undone, undo and redo, entries changed since the run, a damaged journal,
// a journal that cannot be written, folders kept apart and found again after
// a move, --history, and the lock that keeps a second run out.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "journal_format.h"
#include "process.h"
#include "temp_directory.h"

// Declared so that State::Environment can walk the test process's own variables and hand a copy to
// execve in Child; POSIX provides the array but no header has to declare it.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using tesmar::testing::ProcessResult;
using tesmar::testing::RunProcess;
using tesmar::testing::SnapshotOf;
using tesmar::testing::TempDirectory;
using Snapshot = std::map<std::string, std::string>;

// Every run below starts this build of the program, either directly or behind /usr/bin/env,
// /bin/sh, setpriv or unshare. Only the tests that run it as another user copy it into a folder
// that user can reach.
const std::string kTesmar = TESMAR_PROGRAM;
// The whole stdout of a run that finds no entry to rename. It is compared as is, trailing newline
// included.
const std::string kNothingDone = "Nothing to rename.\n";

// Relative path -> contents of everything under folder ("/" for a folder).
Snapshot TreeOf(const fs::path& folder) {
  // Maps each path relative to folder to the file's contents, or to "/" for a folder. Unlike a
  // listing of one level, it descends into subfolders, so "sub/b.txt" shows up whether or not the
  // run touched sub.
  Snapshot tree;
  // Cuts off the folder's own path plus one separator. For example, folder "/tmp/x" and entry
  // "/tmp/x/sub/b.txt" give the key "sub/b.txt".
  const std::size_t skipped = folder.string().size() + 1;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().string().substr(skipped);
    if (entry.is_directory()) {
      tree[name] = "/";
      continue;
    }
    // The file is read in binary, so contents and later comparisons keep every byte as written,
    // newlines and non-UTF-8 bytes included.
    std::ifstream file(entry.path(), std::ios::binary);
    std::ostringstream contents;
    contents << file.rdbuf();
    tree[name] = contents.str();
  }
  return tree;
}

// Drops the names and keeps the contents with their duplicates. Two trees give equal multisets
// when they hold the same files under any names, which is how a run stopped part-way is shown to
// have lost or duplicated nothing.
std::multiset<std::string> Contents(const Snapshot& tree) {
  std::multiset<std::string> values;
  for (const auto& [name, contents] : tree) values.insert(contents);
  return values;
}

// The ASSERT here returns only from Write, not from the calling test. The failure still marks the
// test as failed and names the path, but the caller carries on.
void Write(const fs::path& path, const std::string& contents) {
  std::ofstream file(path, std::ios::binary);
  file << contents;
  ASSERT_TRUE(file.good()) << path;
}

// One JSON record per line. A line that does not parse is reported as a failure and skipped, so
// callers compare records.size() with Lines(text).size() to catch output that is not pure JSON
// lines.
std::vector<nlohmann::json> JsonLines(const std::string& text) {
  std::vector<nlohmann::json> records;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    try {
      records.push_back(nlohmann::json::parse(line));
    } catch (const nlohmann::json::exception& error) {
      ADD_FAILURE() << "not JSON: " << line << ": " << error.what();
    }
  }
  return records;
}

// getline drops each newline, and a final newline yields no empty last entry: "a\nb" and "a\nb\n"
// both give two lines. Callers use this to count output lines, one per rename or message.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// A state folder of the test's own: no test sees another's journals.
class State {
 public:
  // Home() is what the program receives as XDG_STATE_HOME. The TempDirectory behind it lives as
  // long as the State, so every run made through one State sees the same journals and no other
  // test's.
  std::string Home() const { return home_.path().string(); }
  // The program keeps its journals in a "tesmar" folder under XDG_STATE_HOME, which is the path
  // its messages name, as in "cannot open the journal folder '.../tesmar'".
  fs::path JournalFolder() const { return home_.path() / "tesmar"; }

  // Lists only the *.journal files. Using the error_code form means a journal folder that does not
  // exist yet, before the first journaled run, gives an empty list instead of throwing.
  std::vector<fs::path> Journals() const {
    std::vector<fs::path> journals;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(JournalFolder(), error)) {
      if (entry.path().extension() == ".journal") journals.push_back(entry.path());
    }
    // Sorted by path. Journal files are named by run id, and the ids start with the date and time
    // (see IdOfNow), so the last entry is the newest run's journal. The damage tests rely on this
    // when they take journals[1].
    std::sort(journals.begin(), journals.end());
    return journals;
  }

  // environment: more variables for the program, "NAME=value".
  ProcessResult Run(const fs::path& folder, const std::vector<std::string>& arguments,
                    const std::vector<std::string>& environment = {}) const {
    // Builds the argument list for /usr/bin/env: this state's XDG_STATE_HOME first, then the extra
    // variables, then the program and its arguments. env applies the assignments in order, so a
    // caller's own XDG_STATE_HOME, as the --json cases pass, replaces the first.
    std::vector<std::string> withState = {"XDG_STATE_HOME=" + Home()};
    withState.insert(withState.end(), environment.begin(), environment.end());
    withState.push_back(kTesmar);
    withState.insert(withState.end(), arguments.begin(), arguments.end());
    // Runs in folder, so a relative path such as '.' in the program's messages means folder. Tests
    // that want another folder pass -C.
    return RunProcess("/usr/bin/env", withState, folder.string());
  }

  std::vector<nlohmann::json> History(const fs::path& folder) const {
    // The program lists this folder's runs newest first, so index 0 is always the latest run, undo
    // or redo, and higher indexes are older ones.
    const ProcessResult history = Run(folder, {"--history", "--json"});
    EXPECT_EQ(history.exitStatus, 0) << history.err;
    return JsonLines(history.out);
  }

  // The environment of a child started by hand, with this state folder.
  std::vector<std::string> Environment() const {
    // Copies the test's whole environment except any XDG_STATE_HOME, then appends this state's.
    // The 15 is the length of "XDG_STATE_HOME=", so only that exact variable is dropped and not
    // one that merely starts with the name.
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable) {
      if (std::strncmp(*variable, "XDG_STATE_HOME=", 15) != 0) environment.emplace_back(*variable);
    }
    environment.push_back("XDG_STATE_HOME=" + Home());
    return environment;
  }

 private:
  TempDirectory home_;
};

// tesmar started by hand, to be stopped or killed while it runs; killed and
// reaped on the way out whatever the test did.
class Child {
 public:
  // pipeOut: its stdout is a pipe to read, else /dev/null; stderr is /dev/null.
  Child(const State& state, const fs::path& folder, const std::vector<std::string>& arguments, bool pipeOut) {
    // argv and envp point into environment and kTesmar. Both are built before fork, so the child
    // only has to dup2, close, chdir and exec while these strings are still alive in its copy of
    // the memory.
    const std::vector<std::string> environment = state.Environment();
    std::vector<char*> envp;
    for (const std::string& variable : environment) envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);
    std::vector<char*> argv{const_cast<char*>(kTesmar.c_str())};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const std::string directory = folder.string();
    int outPipe[2] = {-1, -1};
    // The pipe exists only when the test reads the output. Otherwise stdout goes to /dev/null, and
    // a program that writes fast never blocks on a full pipe that nobody reads.
    if (pipeOut && ::pipe(outPipe) != 0) throw std::runtime_error("pipe failed");
    // O_CLOEXEC makes the original descriptor close at exec, while the copies that dup2 puts on 1
    // and 2 do not carry the flag. The program is left with only its standard streams pointing
    // here.
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    // The child branch. Only the descriptor moves and the chdir happen before exec, so the child
    // inherits the right output and starts in the folder under test.
    if (pid_ == 0) {
      ::dup2(pipeOut ? outPipe[1] : null, 1);
      ::dup2(null, 2);
      // The child drops its copy of the read end, so the program itself never holds a reader of
      // its own output.
      if (pipeOut) ::close(outPipe[0]);
      // Exit codes 126 and 127 let a failed chdir be told apart from a failed exec in the wait
      // status. Without this split, the child would fall through into the test's own code.
      if (::chdir(directory.c_str()) != 0) ::_exit(126);
      ::execve(kTesmar.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(null);
    // The parent closes its write end. Once the program exits, ReadRest then sees end of file
    // instead of blocking on a pipe the test itself keeps open.
    if (pipeOut) {
      ::close(outPipe[1]);
      // Kept as out_ and closed by the destructor. ReadRest leaves it open.
      out_ = outPipe[0];
    }
  }
  // Kills and reaps the program whatever state the test left it in: running, stopped by SIGSTOP,
  // or already reaped. Signal only acts while pid_ is positive, so once Ended or Wait has reaped
  // it these calls send nothing, not even to a reused pid.
  ~Child() {
    // The read end is closed first, so a program still writing gets no reader rather than a pipe
    // that never drains.
    if (out_ >= 0) ::close(out_);
    Signal(SIGKILL);
    Signal(SIGCONT);
    // Reaps the program, so no zombie outlives the test.
    Wait();
  }
  // Copies are not allowed: two owners of one pid and one descriptor would each kill, reap and
  // close them.
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Signals it while it has not been reaped; never any other process.
  bool Signal(int signal) const { return pid_ > 0 && ::kill(pid_, signal) == 0; }

  // Returns once the first lines are out: the journal is sealed and renames
  // are under way.
  bool AwaitFirstOutput() {
    // A single read blocks until the program has written something or closed its stdout. Only that
    // first chunk, up to 4096 bytes, is kept. It returns false on end of file or error, which
    // tests assert against.
    char buffer[4096];
    const ssize_t got = ::read(out_, buffer, sizeof buffer);
    // The chunk is kept so that tests counting output lines can join it with ReadRest's text. For
    // example, 10000 lines must come out across the two.
    if (got > 0) firstOutput_.assign(buffer, static_cast<std::size_t>(got));
    return got > 0;
  }
  const std::string& FirstOutput() const { return firstOutput_; }

  // Reads until end of file, which comes once the program has exited, since the child dropped its
  // read end and the parent its write end. With a stopped program this blocks until SIGCONT.
  std::string ReadRest() {
    std::string text;
    char buffer[65536];
    ssize_t got;
    while ((got = ::read(out_, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
    return text;
  }

  // Whether it has ended; its raw wait status then goes to status.
  bool Ended(int& status) {
    // WNOHANG returns 0 while the program still runs. Once it has been reaped, pid_ becomes -1, so
    // later calls return the same stored status and Signal stops sending.
    if (pid_ > 0 && ::waitpid(pid_, &status_, WNOHANG) == pid_) pid_ = -1;
    status = status_;
    // A run that ended on its own before a planned kill is still reported here. The random-kill
    // test then reads the stored status through Wait.
    return pid_ < 0;
  }

  // The raw wait status.
  int Wait() {
    // waitpid is retried only when a signal interrupts it. When pid_ is already -1, the loop does
    // not run and the stored status is returned.
    while (pid_ > 0 && ::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
    // pid_ is cleared so that the destructor's signals and waits do nothing for a program already
    // reaped.
    pid_ = -1;
    return status_;
  }

 private:
  // -1 before fork and once reaped. Signal and Ended check this value before they touch any
  // process.
  pid_t pid_ = -1;
  // -1 when stdout went to /dev/null. The destructor closes it only when it is a real descriptor.
  int out_ = -1;
  // The raw wait status of the last reap, kept so that Ended and Wait give the same answer on
  // every later call.
  int status_ = 0;
  // Filled only by AwaitFirstOutput.
  std::string firstOutput_;
};

// --- A run killed at a random moment, then undone ---------------------------

// A temporary folder on a memory file system where there is one: thousands
// of files a seed then cost no disk writes, while the journal, in a state
// folder of its own, is still made durable on disk.
class MemoryFolder {
 public:
  // Chooses /dev/shm when it is a folder the test may write to, and the system temporary folder
  // otherwise. Only the folder being renamed goes there; each test's State still keeps the journal
  // in its own temporary folder.
  MemoryFolder() {
    std::error_code error;
    const fs::path base = fs::is_directory("/dev/shm", error) && ::access("/dev/shm", W_OK) == 0
                              ? fs::path("/dev/shm")
                              : fs::temp_directory_path();
    std::string pattern = (base / "tesmar-journal-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place and creates the folder with a name no other test can
    // have. For this reason the pattern is a writable std::string and not a literal.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  // Removes everything under the folder and ignores errors, because a destructor must not throw.
  // This holds even after a failed test has left half-renamed entries behind.
  ~MemoryFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  // Copies are not allowed, so the folder is removed exactly once.
  MemoryFolder(const MemoryFolder&) = delete;
  MemoryFolder& operator=(const MemoryFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A random folder of chains under --find a --replace x_a: every chain
// member takes the name of the next one ("a1" -> "x_a1" while "x_a1" ->
// "x_x_a1"), so that the renames must be made in their order. Names carry
// newlines, bytes that are not UTF-8 and spaces; subfolders are renamed as
// entries, their contents never.
struct ChainFolder {
  // The options of the run under test: --find a --replace x_a, with --replace-in-ext on half of
  // the seeds.
  std::vector<std::string> arguments;
  // The tree as made, in TreeOf's form. After any kill and undo, the folder must be equal to this.
  Snapshot before;
  // The tree that a run completed without a kill must leave, used to tell a part-way stop from a
  // whole run or no run.
  Snapshot renamed;  // after a whole run
};

// The generator is seeded from seed, so a failing seed builds the same folder again, with the same
// names, chain lengths and whether extensions change.
ChainFolder MakeChainFolder(unsigned seed, const fs::path& folder) {
  std::mt19937 random(seed);
  // Three of the eight tags are empty, so most bases are plain. The others add a newline, a lone
  // 0xFF byte, a space, a two-byte sequence or a dash between the "a" and the number.
  const std::vector<std::string> tags = {"", "", "", "\n", "\xFF", " ", "\xC3\xBC", "-"};
  ChainFolder made;
  made.arguments = {"--find", "a", "--replace", "x_a"};
  // With --replace-in-ext, the replacement also reaches the extension. Only the q*.dat files
  // depend on it, since the chain names and .txt hold their one "a" outside the extension.
  const bool inExtension = random() % 2 == 0;
  if (inExtension) made.arguments.push_back("--replace-in-ext");
  // Writes the file and records it twice: under its name in before, and under newName in renamed,
  // with the same contents, which are unique to each file.
  const auto add = [&](const std::string& name, const std::string& newName, const std::string& contents) {
    Write(folder / name, contents);
    made.before[name] = contents;
    made.renamed[newName] = contents;
  };
  const int chains = std::uniform_int_distribution<int>(800, 1100)(random);
  for (int i = 0; i < chains; ++i) {
    // Each chain has its own base. For example, i = 7 with the newline tag gives "a\n7". The tags
    // hold no "a", so each name has exactly one "a" for --find to hit.
    const std::string base = "a" + tags[random() % tags.size()] + std::to_string(i);
    const int length = std::uniform_int_distribution<int>(1, 5)(random);
    std::string prefix;
    // A chain of length 3 for base "a0" makes a0.txt, x_a0.txt and x_x_a0.txt, to be renamed to
    // x_a0.txt, x_x_a0.txt and x_x_x_a0.txt. Each new name but the last is taken by the next
    // member, so the renames must run from the longest name down.
    for (int step = 0; step < length; ++step, prefix += "x_") {
      add(prefix + base + ".txt", "x_" + prefix + base + ".txt",
          "seed " + std::to_string(seed) + " chain " + std::to_string(i) + " step " + std::to_string(step));
    }
  }
  // Entries that stay, and one that changes only with --replace-in-ext.
  for (int i = 0; i < 150; ++i) {
    // "z" names and ".txt" hold no "a", so these entries stay put in every run.
    const std::string name = "z" + std::to_string(i) + ".txt";
    add(name, name, "stays " + std::to_string(i));
    // In "q5.dat", the only "a" is in the extension, so only --replace-in-ext changes it, to
    // "q5.dx_at".
    const std::string data = "q" + std::to_string(i) + ".dat";
    add(data, inExtension ? "q" + std::to_string(i) + ".dx_at" : data, "data " + std::to_string(i));
  }
  // Subfolders: one renamed, one not; what they hold stays as it is.
  for (int i = 0; i < 4; ++i) {
    // "dir_a0.d" holds an "a" in its stem and becomes "dir_x_a0.d", while "sub0" holds none and
    // stays. sub[0] picks out which is which.
    for (const std::string& sub : {"dir_a" + std::to_string(i) + ".d", "sub" + std::to_string(i)}) {
      const std::string newSub = sub[0] == 'd' ? "dir_x_a" + std::to_string(i) + ".d" : sub;
      fs::create_directory(folder / sub);
      made.before[sub] = "/";
      made.renamed[newSub] = "/";
      // The inner names look like a chain's first two steps. A run that descended into subfolders
      // would change them and fail the comparison with renamed.
      for (const std::string inner : {"a.txt", "x_a.txt"}) {
        const std::string contents = sub + " holds " + inner;
        Write(folder / sub / inner, contents);
        made.before[sub + "/" + inner] = contents;
        made.renamed[newSub + "/" + inner] = contents;
      }
    }
  }
  return made;
}

TEST(TesmarJournalRun, ARunKilledAtAnyMomentIsUndoneToExactlyTheOriginalFolder) {
  // When a whole run seals its journal and when it ends, here and now, so
  // that the kills fall from before the seal to the end of the renames.
  std::chrono::nanoseconds sealed{};
  std::chrono::nanoseconds wholeRun{};
  {
    State state;
    MemoryFolder root;
    const ChainFolder folder = MakeChainFolder(0, root.path());
    ASSERT_EQ(TreeOf(root.path()), folder.before);
    const auto start = std::chrono::steady_clock::now();
    // Its stdout goes to /dev/null, so the program never waits on the test to read and this timing
    // measures renames only.
    Child run(state, root.path(), folder.arguments, false);
    int status = 0;
    while (!run.Ended(status)) {
      // Sampled about every 200 microseconds. The first non-empty listing sets sealed, and later
      // polls leave it alone.
      if (sealed.count() == 0 && !state.Journals().empty()) sealed = std::chrono::steady_clock::now() - start;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    wholeRun = std::chrono::steady_clock::now() - start;
    // The calibration run must end cleanly, or the delays derived from it below would mean
    // nothing.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_EQ(TreeOf(root.path()), folder.renamed);
    const ProcessResult undo = state.Run(root.path(), {"--undo"});
    EXPECT_EQ(undo.exitStatus, 0) << undo.err;
    // An undo of a run that completed must restore the exact tree, newlines, stray bytes and
    // subfolders included. Only then do the killed seeds below test the kill and not the undo.
    ASSERT_EQ(TreeOf(root.path()), folder.before);
  }

  constexpr unsigned kSeeds = 30;
  // A fixed seed draws the same delays on every run of the test. Where each kill lands still
  // depends on how fast this machine renames.
  std::mt19937 random(20240501);
  unsigned partWay = 0;
  for (unsigned seed = 1; seed <= kSeeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    State state;
    MemoryFolder root;
    const ChainFolder folder = MakeChainFolder(seed, root.path());
    // Most kills fall among the renames: after the journal is there, by up
    // to the time the renames took above; some fall before it is sealed.
    const bool beforeSeal = seed % 5 == 0;
    // The window for the delay. For example, sealed = 40 ms and wholeRun = 300 ms give a kill
    // between 0 and 40 ms after start, or between 0 and 260 ms after the journal appears.
    const std::chrono::nanoseconds span = beforeSeal ? sealed : wholeRun - sealed;
    const auto delay =
        std::chrono::nanoseconds(std::uniform_int_distribution<std::int64_t>(0, span.count())(random));

    Child run(state, root.path(), folder.arguments, false);
    int ended = 0;
    // Waits for the journal to appear, or for the run to end before it does. If the run has
    // already been reaped, Signal below sends nothing and Wait returns the stored status.
    while (!beforeSeal && state.Journals().empty() && !run.Ended(ended)) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    std::this_thread::sleep_for(delay);
    run.Signal(SIGKILL);
    const int status = run.Wait();
    // Either the kill landed, or it came too late and the run had finished with exit 0. Any other
    // status is a failure of the program itself.
    ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;

    const Snapshot killed = TreeOf(root.path());
    // Whenever it stopped, every entry is there under one of its names.
    EXPECT_EQ(Contents(killed), Contents(folder.before));
    // Neither the first tree nor the renamed one: the kill fell between renames. These are the
    // cases that really test the undo.
    const bool stoppedPartWay = killed != folder.before && killed != folder.renamed;
    if (stoppedPartWay) ++partWay;
    // Read before the undo, which leaves a journal of its own, as the two-record history below
    // shows.
    const bool journaled = !state.Journals().empty();

    const ProcessResult undo = state.Run(root.path(), {"--undo"});
    EXPECT_EQ(TreeOf(root.path()), folder.before) << undo.err;
    if (!journaled) {
      // Killed before its plan was sealed: it renamed nothing.
      EXPECT_EQ(killed, folder.before);
      // With no journal, there is no run to undo. The undo is refused and tells which folder it
      // looked in.
      EXPECT_EQ(undo.exitStatus, 1);
      EXPECT_EQ(undo.err, "tesmar: no journaled run in '.' is left to undo\n");
      continue;
    }
    EXPECT_EQ(undo.exitStatus, 0) << undo.err;
    if (stoppedPartWay) {
      const std::vector<nlohmann::json> history = state.History(root.path());
      // Newest first: the undo, then the interrupted run it undid.
      ASSERT_EQ(history.size(), 2u);
      EXPECT_EQ(history[0]["outcome"], "completed");
      EXPECT_EQ(history[0]["undoes"], history[1]["id"]);
      EXPECT_EQ(history[1]["outcome"], "interrupted");
      // The interrupted run's record says it is undone, so a second --undo will not replay it.
      EXPECT_EQ(history[1]["undone"], true);
    }
  }
  std::cout << "[ journal  ] " << partWay << " of " << kSeeds
            << " runs were killed part-way and undone exactly (a whole run here: journal sealed after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(sealed).count() << " ms, ended after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(wholeRun).count() << " ms)" << std::endl;
  ::testing::Test::RecordProperty("killed_part_way", static_cast<int>(partWay));
  // At least one seed must have stopped between renames. Otherwise, on this machine, the test only
  // checked runs that were killed too early or too late.
  EXPECT_GT(partWay, 0u);
}

// --- Undo, redo, preview, and entries changed since the run ---------------

// a1.txt, a2.txt and a3.txt renamed to b1.txt, b2.txt and b3.txt.
struct RenamedFolder {
  // Each RenamedFolder has its own state folder, so its journal is the only one the undo can find.
  State state;
  TempDirectory folder;
  ProcessResult run;

  RenamedFolder() {
    folder.WriteFile("a1.txt", "one");
    folder.WriteFile("a2.txt", "two");
    folder.WriteFile("a3.txt", "three");
    folder.WriteFile("keep.md", "keep");
    // Every "a" becomes "b", so a1.txt becomes b1.txt. keep.md holds no "a" and stays, which shows
    // that the undo touches only the run's entries.
    run = state.Run(folder.path(), {"--find", "a", "--replace", "b"});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(folder.Snapshot(), After());
  }
  // The tree before the run, which a whole undo must give back.
  static Snapshot Before() { return {{"a1.txt", "one"}, {"a2.txt", "two"}, {"a3.txt", "three"}, {"keep.md", "keep"}}; }
  static Snapshot After() { return {{"b1.txt", "one"}, {"b2.txt", "two"}, {"b3.txt", "three"}, {"keep.md", "keep"}}; }
};

struct IntruderCase {
  // Names the case in SCOPED_TRACE.
  const char* what;
  // Applied to the folder after the run and before the undo, as another program's change would be.
  std::function<void(const fs::path&)> change;
  // The tree expected after the undo has been refused or has left the changed entry alone.
  Snapshot changed;
};

TEST(TesmarJournalRun, AnOldNameTakenSinceTheRunIsAConflictAndNothingIsRenamed) {
  const std::vector<IntruderCase> cases = {
      {"another program made a file under an old name",
       [](const fs::path& folder) { Write(folder / "a1.txt", "newcomer"); },
       {{"a1.txt", "newcomer"}, {"b1.txt", "one"}, {"b2.txt", "two"}, {"b3.txt", "three"}, {"keep.md", "keep"}}},
      {"another program made a folder under an old name",
       [](const fs::path& folder) { fs::create_directory(folder / "a1.txt"); },
       {{"a1.txt", "/"}, {"b1.txt", "one"}, {"b2.txt", "two"}, {"b3.txt", "three"}, {"keep.md", "keep"}}},
  };
  for (const IntruderCase& c : cases) {
    SCOPED_TRACE(c.what);
    RenamedFolder renamed;
    c.change(renamed.folder.path());
    // Exit status 4 is the same as for a run refused for a conflict (see the history test). Every
    // conflict is found before any rename, so stdout stays empty and b1.txt keeps its name.
    const ProcessResult undo = renamed.state.Run(renamed.folder.path(), {"--undo"});
    EXPECT_EQ(undo.exitStatus, 4);
    EXPECT_EQ(undo.out, "");
    EXPECT_EQ(undo.err,
              "tesmar: 'b1.txt' -> 'a1.txt': the new name is taken by an entry that is not renamed\n"
              "tesmar: 1 conflict; nothing was renamed\n");
    EXPECT_EQ(renamed.folder.Snapshot(), c.changed);
    // The refused undo is no run: the run is still there to be undone.
    const std::vector<nlohmann::json> history = renamed.state.History(renamed.folder.path());
    // A refused undo leaves no journal, so the history still holds just the run, not undone.
    EXPECT_EQ(history.size(), 1u);
    if (!history.empty()) {
      EXPECT_EQ(history.back()["undone"], false);
    }
    fs::remove(renamed.folder.path() / "a1.txt");
    // With the intruder gone, the same undo goes through. The refusal did not mark the run in any
    // way.
    const ProcessResult again = renamed.state.Run(renamed.folder.path(), {"--undo"});
    EXPECT_EQ(again.exitStatus, 0) << again.err;
    EXPECT_EQ(renamed.folder.Snapshot(), RenamedFolder::Before());
  }
}

// Undo, undo, redo, redo over two runs of one folder: back one run at a
// time, then forward in the same steps.
TEST(TesmarJournalRun, UndoAndRedoStepBackAndForwardOneRunAtATime) {
  State state;
  TempDirectory folder;
  folder.WriteFile("a1.txt", "one");
  folder.WriteFile("a2.txt", "two");
  const Snapshot original = folder.Snapshot();
  ASSERT_EQ(state.Run(folder.path(), {"--prefix", "x_"}).exitStatus, 0);
  const Snapshot first = folder.Snapshot();
  ASSERT_EQ(state.Run(folder.path(), {"--find", "a", "--replace", "b"}).exitStatus, 0);
  const Snapshot second = folder.Snapshot();
  // The second run turns x_a1.txt into x_b1.txt, since its only "a" is the one after the prefix.
  ASSERT_EQ(second, (Snapshot{{"x_b1.txt", "one"}, {"x_b2.txt", "two"}}));

  // Each step's options, expected exit status and tree. The third undo and the third redo find
  // nothing left and must change nothing.
  const struct {
    std::vector<std::string> arguments;
    int status;
    Snapshot after;
  } steps[] = {
      {{"--undo"}, 0, first},          {{"--undo"}, 0, original},    {{"--undo"}, 1, original},
      {{"--redo"}, 0, first},          {{"--redo"}, 0, second},      {{"--redo"}, 1, second},
      {{"--undo"}, 0, first},          {{"--redo"}, 0, second},
  };
  for (const auto& step : steps) {
    // Names the step by option and size, for example "--undo to 2 entries".
    SCOPED_TRACE(step.arguments.front() + " to " + std::to_string(step.after.size()) + " entries");
    const ProcessResult result = state.Run(folder.path(), step.arguments);
    EXPECT_EQ(result.exitStatus, step.status) << result.err;
    EXPECT_EQ(folder.Snapshot(), step.after);
    if (step.status != 0) {
      // A refused undo or redo writes nothing to stdout; its message goes to stderr.
      EXPECT_EQ(result.out, "");
    }
  }
  // At the end, the second run has been redone again and no undo is waiting.
  EXPECT_EQ(state.Run(folder.path(), {"--redo"}).err, "tesmar: no undo in '.' is left to redo\n");
  const std::vector<nlohmann::json> history = state.History(folder.path());
  // 2 runs and 6 undos and redos that succeeded. Refused steps leave no record.
  ASSERT_EQ(history.size(), 8u);
  EXPECT_EQ(history[0]["kind"], "redo");
  EXPECT_EQ(history[1]["kind"], "undo");
  EXPECT_EQ(history[6]["state"], "redone");
  EXPECT_EQ(history[7]["state"], "redone");
  EXPECT_EQ(history[7]["kind"], "run");
  // An undo or redo names the run it acts on, not the redo that last brought that run back. Both
  // [1], the undo, and [0], the redo, point at [6], the second run.
  EXPECT_EQ(history[0]["redoes"], history[6]["id"]);
  EXPECT_EQ(history[0]["undoes"], history[1]["id"]);
  EXPECT_EQ(history[1]["undoes"], history[6]["id"]);
  // Undone all the way back: nothing is left, and the message says so.
  state.Run(folder.path(), {"--undo"});
  // Two more undos step back through the second and then the first run.
  state.Run(folder.path(), {"--undo"});
  EXPECT_EQ(folder.Snapshot(), original);
  const ProcessResult none = state.Run(folder.path(), {"--undo"});
  EXPECT_EQ(none.exitStatus, 1);
  EXPECT_EQ(none.err, "tesmar: no journaled run in '.' is left to undo\n");
}

TEST(TesmarJournalRun, UndoAndRedoRefuseWhatTheModelDoesNotAllow) {
  State state;
  TempDirectory folder;
  folder.WriteFile("a1.txt", "one");
  ASSERT_EQ(state.Run(folder.path(), {"--prefix", "x_"}).exitStatus, 0);
  ASSERT_EQ(state.Run(folder.path(), {"--undo"}).exitStatus, 0);
  const std::vector<nlohmann::json> history = state.History(folder.path());
  ASSERT_EQ(history.size(), 2u);
  // Newest first: [0] is the undo, [1] the run it undid.
  const std::string undoId = history[0]["id"];
  const std::string runId = history[1]["id"];
  const Snapshot before = folder.Snapshot();
  // The id of an undo points to --redo; an undone run is undone already.
  const ProcessResult undoOfUndo = state.Run(folder.path(), {"--undo", undoId});
  EXPECT_EQ(undoOfUndo.exitStatus, 1);
  EXPECT_EQ(undoOfUndo.err, "tesmar: the run " + undoId +
                                " is an undo; 'tesmar --redo' redoes the latest undo, 'tesmar --undo' undoes the "
                                "latest run\n");
  // Undoing a run that is undone already is refused, and the message points to --redo.
  const ProcessResult again = state.Run(folder.path(), {"--undo", runId});
  EXPECT_EQ(again.exitStatus, 1);
  EXPECT_EQ(again.err, "tesmar: the run " + runId + " is undone already; 'tesmar --redo' redoes it\n");
  // A new run ends what can be redone.
  ASSERT_EQ(state.Run(folder.path(), {"--suffix", "_y"}).exitStatus, 0);
  // The new run's id, the newest record, which the redo's refusal must name.
  const std::string newId = state.History(folder.path()).at(0)["id"];
  const Snapshot renamed = folder.Snapshot();
  const ProcessResult redo = state.Run(folder.path(), {"--redo"});
  EXPECT_EQ(redo.exitStatus, 1);
  // The folder is named by its canonical path. The expected text goes through fs::canonical
  // because the temporary folder's path may pass through a symlink.
  EXPECT_EQ(redo.err, "tesmar: nothing to redo in '.': the run " + newId + " renamed in '" +
                          fs::canonical(folder.path()).string() + "' after the undo " + undoId + "\n");
  EXPECT_EQ(folder.Snapshot(), renamed);
  EXPECT_NE(renamed, before);
  // --redo takes no RUN, and no two of the journal's own options go together.
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{"--redo", runId},
                                                    std::vector<std::string>{"--redo", "--undo"},
                                                    std::vector<std::string>{"--redo", "--history"}}) {
    // Exit status 2 is for misused options. Such a call must leave the folder untouched, and the
    // check runs before anything else happens.
    const ProcessResult misuse = state.Run(folder.path(), arguments);
    EXPECT_EQ(misuse.exitStatus, 2) << arguments[1];
    EXPECT_EQ(folder.Snapshot(), renamed);
  }
}

// a.txt in the folder and sub/b.txt, both given the prefix x_ by one run.
void RunOverFolderAndSub(const State& state, const TempDirectory& root) {
  // One run over two folders, so a single journal spans the folder and its subfolder sub.
  fs::create_directory(root.path() / "sub");
  Write(root.path() / "a.txt", "top");
  Write(root.path() / "sub" / "b.txt", "inner");
  // The ASSERT returns only from this helper. Callers wrap it in ASSERT_NO_FATAL_FAILURE so the
  // test stops too.
  ASSERT_EQ(state.Run(root.path(), {"--prefix", "x_", "a.txt", "sub/b.txt"}).exitStatus, 0);
}

// A run over the folder and its subfolder, undone from the folder: from the
// subfolder, --undo steps back no further (it used to undo the undo).
TEST(TesmarJournalRun, AnUndoFromAnotherFolderOfTheRunStepsBackNotForward) {
  State state;
  TempDirectory root;
  ASSERT_NO_FATAL_FAILURE(RunOverFolderAndSub(state, root));
  // Undone from the folder: the whole run goes back, in both folders.
  ASSERT_EQ(state.Run(root.path(), {"--undo"}).exitStatus, 0);
  const Snapshot undone = TreeOf(root.path());
  EXPECT_EQ(undone, (Snapshot{{"a.txt", "top"}, {"sub", "/"}, {"sub/b.txt", "inner"}}));
  // The run is undone, so --undo from sub finds nothing left and must not undo that undo.
  const ProcessResult fromSub = state.Run(root.path(), {"-C", "sub", "--undo"});
  EXPECT_EQ(fromSub.exitStatus, 1);
  EXPECT_EQ(fromSub.err, "tesmar: no journaled run in 'sub' is left to undo\n");
  EXPECT_EQ(TreeOf(root.path()), undone);
  const ProcessResult redo = state.Run(root.path(), {"-C", "sub", "--redo"});
  // A redo from sub brings back the whole run, both folders included, and not just sub's entry.
  EXPECT_EQ(redo.exitStatus, 0) << redo.err;
  EXPECT_EQ(TreeOf(root.path()), (Snapshot{{"x_a.txt", "top"}, {"sub", "/"}, {"sub/x_b.txt", "inner"}}));
}

// A run of two folders waits for a later run in either of them.
TEST(TesmarJournalRun, ARunOfTwoFoldersIsNotUndoneUnderALaterRunInOneOfThem) {
  State state;
  TempDirectory root;
  ASSERT_NO_FATAL_FAILURE(RunOverFolderAndSub(state, root));
  // The run over both folders. Newest first, index 0 is it while no other run exists.
  const std::string both = state.History(root.path()).at(0)["id"];
  ASSERT_EQ(state.Run(root.path() / "sub", {"--suffix", "_y"}).exitStatus, 0);
  // The later run, made only in sub, and the newest record there.
  const std::string later = state.History(root.path() / "sub").at(0)["id"];
  const Snapshot renamed = TreeOf(root.path());
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--undo"}, std::vector<std::string>{"--undo", both}}) {
    const ProcessResult undo = state.Run(root.path(), arguments);
    EXPECT_EQ(undo.exitStatus, 1);
    // Plain --undo from the folder and --undo with the older id are refused alike. The message
    // names the later run and where it renamed.
    EXPECT_EQ(undo.err, "tesmar: the run " + later + " renamed in '" + fs::canonical(root.path() / "sub").string() +
                            "' after the run " + both + " and is not undone: undo it first\n");
    EXPECT_EQ(TreeOf(root.path()), renamed);
  }
  // Once sub's later run is undone, nothing blocks the older one, and the folder undo restores
  // both.
  ASSERT_EQ(state.Run(root.path() / "sub", {"--undo"}).exitStatus, 0);
  const ProcessResult undo = state.Run(root.path(), {"--undo"});
  EXPECT_EQ(undo.exitStatus, 0) << undo.err;
  EXPECT_EQ(TreeOf(root.path()), (Snapshot{{"a.txt", "top"}, {"sub", "/"}, {"sub/b.txt", "inner"}}));
}

TEST(TesmarJournalRun, AnUndoDryRunShowsThePlanAndRenamesNothing) {
  RenamedFolder renamed;
  const fs::path& folder = renamed.folder.path();
  const std::vector<fs::path> journals = renamed.state.Journals();
  ASSERT_EQ(journals.size(), 1u);
  // Last made, first undone, each with its names swapped.
  std::string expected;
  // Captures the old and new names of one output line of the run.
  const std::regex line("renamed  (.*) -> (.*)");
  for (const std::string& made : Lines(renamed.run.out)) {
    std::smatch names;
    ASSERT_TRUE(std::regex_match(made, names, line)) << made;
    // Inserting at the front reverses the order and the names are swapped. Run lines "a1 -> b1"
    // and "a2 -> b2" become expected "b2 -> a2" then "b1 -> a1".
    expected.insert(0, "would rename  " + names[2].str() + " -> " + names[1].str() + "\n");
  }
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--undo", "--dry-run"}, std::vector<std::string>{"-n", "--undo"}}) {
    const ProcessResult preview = renamed.state.Run(folder, arguments);
    EXPECT_EQ(preview.exitStatus, 0) << preview.err;
    EXPECT_EQ(preview.out, expected);
    EXPECT_EQ(preview.err, "");
  }
  EXPECT_EQ(renamed.folder.Snapshot(), RenamedFolder::After());
  // A dry undo writes no journal, and the run stays not undone.
  EXPECT_EQ(renamed.state.Journals(), journals);
  const std::vector<nlohmann::json> history = renamed.state.History(folder);
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0]["undone"], false);
}

TEST(TesmarJournalRun, EntriesChangedSinceTheRunAreLeftAloneAndNamedTheRestIsUndone) {
  // Each case changes b2.txt after the run and gives what then stands in its place.
  const std::vector<IntruderCase> cases = {
      {"removed", [](const fs::path& folder) { fs::remove(folder / "b2.txt"); }, {}},
      {"renamed by someone else",
       [](const fs::path& folder) { fs::rename(folder / "b2.txt", folder / "elsewhere.txt"); },
       {{"elsewhere.txt", "two"}}},
      {"replaced by another file under the same name",
       [](const fs::path& folder) {
         // Made before the old one goes, so that it cannot get its inode.
         Write(folder / "b2.new", "intruder");
         // The intruder is written under another name and moved over b2.txt in one rename, so the
         // original file still existed while the new one was made and their inode numbers differ.
         fs::rename(folder / "b2.new", folder / "b2.txt");
       },
       {{"b2.txt", "intruder"}}},
  };
  for (const IntruderCase& c : cases) {
    SCOPED_TRACE(c.what);
    RenamedFolder renamed;
    c.change(renamed.folder.path());
    const ProcessResult undo = renamed.state.Run(renamed.folder.path(), {"--undo"});
    // One entry left alone makes the exit status 1, while the other two renames are still made and
    // printed.
    EXPECT_EQ(undo.exitStatus, 1);
    EXPECT_EQ(undo.err, "tesmar: 'b2.txt' -> 'a2.txt': changed since the run; left alone\n");
    EXPECT_EQ(Lines(undo.out).size(), 2u) << undo.out;
    // a1 and a3 are back, b2's replacement or absence stays, and keep.md was never touched.
    Snapshot expected = {{"a1.txt", "one"}, {"a3.txt", "three"}, {"keep.md", "keep"}};
    expected.insert(c.changed.begin(), c.changed.end());
    EXPECT_EQ(renamed.folder.Snapshot(), expected);
  }
}

// --- A journal that is damaged, or cannot be written ------------------------

void FlipByte(const fs::path& path, std::size_t at) {
  // Opened for reading and writing without truncation, so only the one byte changes.
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekg(static_cast<std::streamoff>(at));
  char byte = 0;
  file.get(byte);
  // A seek is needed between the read and the write on the same fstream. It also brings the write
  // back to the byte just read.
  file.seekp(static_cast<std::streamoff>(at));
  // XOR with 0x10 flips one bit. For example, 'a' (0x61) becomes 'q' (0x71), so a name or a
  // checksum byte no longer matches.
  file.put(static_cast<char>(byte ^ 0x10));
  ASSERT_TRUE(file.good()) << path;
}

struct DamageCase {
  const char* what;
  // Given the journal's bytes, returns the offset of the byte to flip, or npos when the text
  // sought is not found.
  std::function<std::size_t(const std::string& bytes)> where;
};

// Three places in the one run's journal: its first byte, inside the name a2.txt as stored in the
// plan, and a byte the case counts from the end for the seal's checksum.
const std::vector<DamageCase> kPlanDamage = {
    {"its first byte", [](const std::string&) { return std::size_t{0}; }},
    {"a name of its plan", [](const std::string& bytes) { return bytes.find("a2.txt"); }},
    {"its seal's checksum", [](const std::string& bytes) { return bytes.size() - 32 - 2; }},
};

std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

// The journal's only file, damaged; returns its run id.
std::string DamageTheJournal(const RenamedFolder& renamed, const DamageCase& damage) {
  const std::vector<fs::path> journals = renamed.state.Journals();
  EXPECT_EQ(journals.size(), 1u);
  if (journals.size() != 1) return {};
  const std::size_t at = damage.where(ReadFile(journals[0]));
  EXPECT_NE(at, std::string::npos);
  FlipByte(journals[0], at);
  // The run id the damaged file stands for.
  return journals[0].stem().string();
}

TEST(TesmarJournalRun, ADamagedJournalNamedByItsRunIsRefusedClearly) {
  for (const DamageCase& damage : kPlanDamage) {
    SCOPED_TRACE(damage.what);
    RenamedFolder renamed;
    const std::string id = DamageTheJournal(renamed, damage);
    const std::string path = (renamed.state.JournalFolder() / (id + ".journal")).string();
    const ProcessResult undo = renamed.state.Run(renamed.folder.path(), {"--undo", id});
    EXPECT_EQ(undo.exitStatus, 1);
    EXPECT_EQ(undo.out, "");
    // Names the journal by its full path, on a single line, with nothing renamed.
    EXPECT_TRUE(undo.err.starts_with("tesmar: the journal '" + path + "' is ")) << undo.err;
    EXPECT_EQ(Lines(undo.err).size(), 1u) << undo.err;
    EXPECT_EQ(renamed.folder.Snapshot(), RenamedFolder::After());
    // --history names it too, and lists no run it cannot read.
    const ProcessResult history = renamed.state.Run(renamed.folder.path(), {"--history"});
    // --history lists no run it cannot read, and repeats the undo's line about the damaged journal
    // on stderr.
    EXPECT_EQ(history.out, "no journaled run in this folder\n");
    EXPECT_EQ(history.err, undo.err);
  }
}

TEST(TesmarJournalRun, ADamagedJournalIsNamedByAPlainUndo) {
  for (const DamageCase& damage : kPlanDamage) {
    SCOPED_TRACE(damage.what);
    RenamedFolder renamed;
    const std::string id = DamageTheJournal(renamed, damage);
    const std::string path = (renamed.state.JournalFolder() / (id + ".journal")).string();
    const ProcessResult undo = renamed.state.Run(renamed.folder.path(), {"--undo"});
    EXPECT_EQ(undo.exitStatus, 1);
    // Searched and not matched whole: a plain undo may say more than the damaged file's name.
    EXPECT_NE(undo.err.find("tesmar: the journal '" + path + "' is "), std::string::npos) << undo.err;
    EXPECT_EQ(renamed.folder.Snapshot(), RenamedFolder::After());
  }
}

// A damaged journal newer than the run --undo would take may be the one it
// should take: nothing is undone past it. Older damage is no obstacle.
TEST(TesmarJournalRun, ADamagedNewerJournalStopsTheUndoAndAnOlderOneDoesNot) {
  // "x_b2.txt" is a name only the second run's plan holds, so the flip lands in that journal's
  // plan.
  const std::vector<DamageCase> damages = {
      {"its first byte", [](const std::string&) { return std::size_t{0}; }},
      {"a name of its plan", [](const std::string& bytes) { return bytes.find("x_b2.txt"); }},
      {"its seal's checksum", [](const std::string& bytes) { return bytes.size() - 32 - 2; }},
  };
  for (const DamageCase& damage : damages) {
    SCOPED_TRACE(damage.what);
    RenamedFolder renamed;
    const fs::path& folder = renamed.folder.path();
    // A second run that adds the prefix x_ to every b*.txt and to keep.md, so the folder now has
    // two journals.
    ASSERT_EQ(renamed.state.Run(folder, {"--prefix", "x_"}).exitStatus, 0);
    const std::vector<fs::path> journals = renamed.state.Journals();
    ASSERT_EQ(journals.size(), 2u);
    // The newest run's journal, damaged: --undo would pass over it today.
    const std::size_t at = damage.where(ReadFile(journals[1]));
    ASSERT_NE(at, std::string::npos);
    FlipByte(journals[1], at);
    const Snapshot renamedTwice = renamed.folder.Snapshot();
    // Plain --undo and --undo of the older run are refused alike, since the damaged newer journal
    // might record a later change in this folder.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--undo"}, std::vector<std::string>{"--undo", journals[0].stem().string()}}) {
      const ProcessResult undo = renamed.state.Run(folder, arguments);
      EXPECT_EQ(undo.exitStatus, 1);
      EXPECT_EQ(undo.out, "");
      EXPECT_NE(undo.err.find("tesmar: the journal '" + journals[1].string() + "' is "), std::string::npos) << undo.err;
      EXPECT_NE(undo.err.find("that journal is newer than the run " + journals[0].stem().string()), std::string::npos)
          << undo.err;
      EXPECT_EQ(renamed.folder.Snapshot(), renamedTwice);
    }
  }
  // Damage older than the run taken stands in nobody's way.
  RenamedFolder renamed;
  const fs::path& folder = renamed.folder.path();
  ASSERT_EQ(renamed.state.Run(folder, {"--prefix", "x_"}).exitStatus, 0);
  const std::vector<fs::path> journals = renamed.state.Journals();
  ASSERT_EQ(journals.size(), 2u);
  FlipByte(journals[0], 0);
  const ProcessResult undo = renamed.state.Run(folder, {"--undo"});
  EXPECT_EQ(undo.exitStatus, 0) << undo.err;
  // Only the prefix run is undone; the damaged older run's renames stay.
  EXPECT_EQ(renamed.folder.Snapshot(), RenamedFolder::After());
}

TEST(TesmarJournalRun, ADamagedEndRecordStillUndoesTheRunFromTheFolder) {
  RenamedFolder renamed;
  const std::string id = DamageTheJournal(
      renamed, {"its end record", [](const std::string& bytes) { return bytes.size() - 5; }});
  const ProcessResult undo = renamed.state.Run(renamed.folder.path(), {"--undo"});
  EXPECT_EQ(undo.exitStatus, 0) << undo.err;
  EXPECT_EQ(renamed.folder.Snapshot(), RenamedFolder::Before());
  const std::vector<nlohmann::json> history = renamed.state.History(renamed.folder.path());
  ASSERT_EQ(history.size(), 2u);
  // The run keeps its id and is listed, now undone, below the undo's own record.
  EXPECT_EQ(history[1]["id"], id);
  EXPECT_EQ(history[1]["undone"], true);
}

TEST(TesmarJournalRun, RunIdsThatNameNoJournalAreRefused) {
  RenamedFolder renamed;
  const std::string stateFolder = renamed.state.JournalFolder().string();
  // A path that climbs out of the journal folder, an id with a path appended, control bytes, and a
  // well-formed id with no journal. The control bytes come back escaped, never raw on the
  // terminal.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"../../etc/passwd", "tesmar: '../../etc/passwd' is no run id (they look like 20240501-120304-123456-1a2b3c4d)\n"},
      {"20240501-120304-123456-1a2b3c4d/../x",
       "tesmar: '20240501-120304-123456-1a2b3c4d/../x' is no run id (they look like "
       "20240501-120304-123456-1a2b3c4d)\n"},
      {"a\nb\x1B[2J", "tesmar: 'a\\x0Ab\\x1B[2J' is no run id (they look like 20240501-120304-123456-1a2b3c4d)\n"},
      {"20240501-120304-123456-1a2b3c4d",
       "tesmar: no journal of the run '20240501-120304-123456-1a2b3c4d' in '" + stateFolder + "'\n"},
  };
  for (const auto& [id, message] : cases) {
    SCOPED_TRACE(id);
    const ProcessResult undo = renamed.state.Run(renamed.folder.path(), {"--undo", id});
    EXPECT_EQ(undo.exitStatus, 1);
    EXPECT_EQ(undo.err, message);
    EXPECT_EQ(renamed.folder.Snapshot(), RenamedFolder::After());
  }
}

// The tail of every refusal that comes from a journal that cannot be written. It tells that
// nothing happened and how to rename anyway.
const std::string kNoJournalHint = "; nothing was renamed (--no-journal renames without one)\n";

// A folder with a1.txt and a2.txt; the journal cannot be written.
void ExpectNothingRenamedThenNoJournalRenames(const std::function<ProcessResult(std::vector<std::string>)>& run,
                                              const TempDirectory& folder, const std::string& reason) {
  const Snapshot before = folder.Snapshot();
  const ProcessResult refused = run({"--find", "a", "--replace", "b"});
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_TRUE(refused.err.ends_with(reason + kNoJournalHint)) << refused.err;
  // The whole refusal is one line on stderr.
  EXPECT_EQ(Lines(refused.err).size(), 1u) << refused.err;
  EXPECT_EQ(folder.Snapshot(), before);
  const ProcessResult unjournaled = run({"--no-journal", "--find", "a", "--replace", "b"});
  EXPECT_EQ(unjournaled.exitStatus, 0) << unjournaled.err;
  EXPECT_EQ(unjournaled.err, "");
  // With --no-journal, the same renames are made, silently on stderr.
  EXPECT_EQ(folder.Snapshot(), (Snapshot{{"b1.txt", "one"}, {"b2.txt", "two"}}));
}

TEST(TesmarJournalRun, AStateFolderThatIsAFileRenamesNothing) {
  struct Case {
    const char* what;
    // The path under the state home that is made a regular file. An empty string means the home
    // itself.
    std::string blocked;  // made a regular file
    std::string reason;
  };
  // A home that is a file makes the folder unmakeable; a tesmar entry that is a file makes it
  // unopenable. The two wordings tell the cases apart.
  const std::vector<Case> cases = {
      {"XDG_STATE_HOME is a file", "", "cannot make the journal folder '%/tesmar': Not a directory"},
      {"its tesmar folder is a file", "tesmar", "cannot open the journal folder '%/tesmar': Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDirectory state;
    const std::string home = (state.path() / "home").string();
    if (c.blocked.empty()) {
      Write(home, "a file");
    } else {
      fs::create_directory(home);
      Write(fs::path(home) / c.blocked, "a file");
    }
    TempDirectory folder;
    folder.WriteFile("a1.txt", "one");
    folder.WriteFile("a2.txt", "two");
    // Replaces each % with the home path, giving the exact reason the program must print.
    const std::string reason = std::regex_replace(c.reason, std::regex("%"), home);
    ExpectNothingRenamedThenNoJournalRenames(
        [&](std::vector<std::string> arguments) {
          // Puts the state variable and the program in front of the options for /usr/bin/env.
          arguments.insert(arguments.begin(), {"XDG_STATE_HOME=" + home, kTesmar});
          return RunProcess("/usr/bin/env", arguments, folder.path().string());
        },
        folder, reason);
  }
}

// As another user, for whom the state folder is read-only.
TEST(TesmarJournalRun, AReadOnlyStateFolderRenamesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
  if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv here";
  TempDirectory root;
  // The test's temporary folder must be searchable by the other user so they can reach the program
  // copy and the state home.
  ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
  const fs::path program = root.path() / "tesmar-copy";
  fs::copy_file(kTesmar, program);
  for (const bool makeTesmarFolder : {false, true}) {
    SCOPED_TRACE(makeTesmarFolder ? "the tesmar folder cannot take a file" : "the state home cannot take a folder");
    // Separate homes per case, so the first case's attempt leaves nothing for the second.
    const fs::path home = root.path() / (makeTesmarFolder ? "state-with-folder" : "state");
    fs::create_directory(home);
    ASSERT_EQ(::chmod(home.c_str(), 0755), 0);
    // With the tesmar folder present but read-only and the user's own, the failure is making the
    // journal file. Without it, the failure is making the folder in a home the user may not write.
    if (makeTesmarFolder) {
      // The user's own, read-only: one of root's would be refused unread.
      fs::create_directory(home / "tesmar");
      ASSERT_EQ(::chmod((home / "tesmar").c_str(), 0555), 0);
      ASSERT_EQ(::chown((home / "tesmar").c_str(), 65534, 65534), 0);
    }
    TempDirectory folder;
    folder.WriteFile("a1.txt", "one");
    folder.WriteFile("a2.txt", "two");
    // The other user must own the folder and files, or the renames themselves would fail instead
    // of the journal.
    for (const fs::path& path : {folder.path(), folder.path() / "a1.txt", folder.path() / "a2.txt"}) {
      ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    }
    const auto run = [&](std::vector<std::string> arguments) {
      arguments.insert(arguments.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/env",
                                           "XDG_STATE_HOME=" + home.string(), program.string()});
      return RunProcess("/usr/bin/setpriv", arguments, folder.path().string());
    };
    // Runs --version as the other user first, and skips when that alone fails, so a failure below
    // is about the journal.
    const ProcessResult probe = run({"--version"});
    if (probe.exitStatus != 0) GTEST_SKIP() << "cannot run the program as another user: " << probe.err;
    const Snapshot before = folder.Snapshot();
    const ProcessResult refused = run({"--find", "a", "--replace", "b"});
    EXPECT_EQ(refused.exitStatus, 1);
    EXPECT_EQ(refused.out, "");
    // Which file it could not make is its own affair; that it says where,
    // why, and what renames all the same is not.
    EXPECT_TRUE(refused.err.starts_with("tesmar: cannot ")) << refused.err;
    // Whatever it could not make, the message names a path at or under the tesmar folder.
    EXPECT_NE(refused.err.find("'" + (home / "tesmar").string()), std::string::npos) << refused.err;
    EXPECT_TRUE(refused.err.ends_with(": Permission denied" + kNoJournalHint)) << refused.err;
    EXPECT_EQ(Lines(refused.err).size(), 1u) << refused.err;
    EXPECT_EQ(folder.Snapshot(), before);
    const ProcessResult unjournaled = run({"--no-journal", "--find", "a", "--replace", "b"});
    EXPECT_EQ(unjournaled.exitStatus, 0) << unjournaled.err;
    EXPECT_EQ(folder.Snapshot(), (Snapshot{{"b1.txt", "one"}, {"b2.txt", "two"}}));
    // Nothing was left behind: either the home is empty, or its tesmar folder is.
    EXPECT_TRUE(fs::is_empty(home) || fs::is_empty(home / "tesmar"));
  }
}

TEST(TesmarJournalRun, AFullDiskUnderTheStateFolderRenamesNothing) {
  TempDirectory state;
  TempDirectory folder;
  folder.WriteFile("a1.txt", "one");
  folder.WriteFile("a2.txt", "two");
  // A small file system of its own, filled to the last byte.
  const std::string script =
      "s=\"$1\"; shift; mount -t tmpfs -o size=64k tmpfs \"$s\" || exit 99; "
      "cat /dev/zero > \"$s/fill\" 2>/dev/null; XDG_STATE_HOME=\"$s\" \"$0\" \"$@\"";
  const auto run = [&](std::vector<std::string> arguments) {
    // unshare runs the script in a mount namespace of its own, so the tmpfs and its filler vanish
    // when it exits and the real state folder stays empty.
    arguments.insert(arguments.begin(), {"--mount", "--propagation", "private", "/bin/sh", "-c", script, kTesmar,
                                         state.path().string()});
    return RunProcess("/usr/bin/unshare", arguments, folder.path().string());
  };
  // Exit 99 on a failed mount, or any other failure to run, skips the test rather than failing it.
  const ProcessResult probe = run({"--version"});
  if (probe.exitStatus != 0) GTEST_SKIP() << "cannot mount here: " << probe.err;
  const ProcessResult refused = run({"--find", "a", "--replace", "b"});
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_NE(refused.err.find("No space left on device"), std::string::npos) << refused.err;
  EXPECT_TRUE(refused.err.ends_with(kNoJournalHint)) << refused.err;
  EXPECT_EQ(folder.Snapshot(), (Snapshot{{"a1.txt", "one"}, {"a2.txt", "two"}}));
  const ProcessResult unjournaled = run({"--no-journal", "--find", "a", "--replace", "b"});
  EXPECT_EQ(unjournaled.exitStatus, 0) << unjournaled.err;
  EXPECT_EQ(folder.Snapshot(), (Snapshot{{"b1.txt", "one"}, {"b2.txt", "two"}}));
}

TEST(TesmarJournalRun, AHistoryThatCannotReadTheJournalFolderFails) {
  TempDirectory state;
  // The tesmar entry under the state folder is a regular file, so there is no folder to list.
  Write(state.path() / "tesmar", "a file");
  TempDirectory folder;
  const ProcessResult history = RunProcess(
      "/usr/bin/env", {"XDG_STATE_HOME=" + state.path().string(), kTesmar, "--history"}, folder.path().string());
  // Unlike a folder with no runs (exit 0), an unreadable journal folder is an error.
  EXPECT_EQ(history.exitStatus, 1);
  EXPECT_EQ(history.out, "");
  EXPECT_EQ(history.err, "tesmar: cannot open the journal folder '" + (state.path() / "tesmar").string() +
                             "': Not a directory\n");
}

// --- Folders kept apart, and found again after a move ----------------------

TEST(TesmarJournalRun, AnUndoInOneFolderLeavesAnotherFolderAlone) {
  State state;
  TempDirectory one;
  TempDirectory two;
  one.WriteFile("a1.txt", "one of the first");
  two.WriteFile("a1.txt", "one of the second");
  two.WriteFile("a2.txt", "two of the second");
  // The first folder's run, older than the second's.
  ASSERT_EQ(state.Run(one.path(), {"--find", "a", "--replace", "b"}).exitStatus, 0);
  // The newest run of all is the second folder's.
  ASSERT_EQ(state.Run(two.path(), {"--find", "a", "--replace", "b"}).exitStatus, 0);
  const Snapshot twoRenamed = {{"b1.txt", "one of the second"}, {"b2.txt", "two of the second"}};
  ASSERT_EQ(two.Snapshot(), twoRenamed);

  // The undo in the first folder takes that folder's own run, not the newest run of all, which
  // belongs to the second folder.
  const ProcessResult undo = state.Run(one.path(), {"--undo"});
  EXPECT_EQ(undo.exitStatus, 0) << undo.err;
  EXPECT_EQ(undo.out, "renamed  b1.txt -> a1.txt\n");
  EXPECT_EQ(one.Snapshot(), (Snapshot{{"a1.txt", "one of the first"}}));
  EXPECT_EQ(two.Snapshot(), twoRenamed);
  // The first folder's history now holds its run and the undo; the second's is untouched.
  EXPECT_EQ(state.History(one.path()).size(), 2u);
  const std::vector<nlohmann::json> twoHistory = state.History(two.path());
  ASSERT_EQ(twoHistory.size(), 1u);
  EXPECT_EQ(twoHistory[0]["undone"], false);

  // From elsewhere, with -C.
  TempDirectory elsewhere;
  // -C after --undo works as well as before it. Run from a third folder, it undoes the second
  // folder's run only.
  const ProcessResult undoTwo = state.Run(elsewhere.path(), {"--undo", "-C", two.path().string()});
  EXPECT_EQ(undoTwo.exitStatus, 0) << undoTwo.err;
  EXPECT_EQ(two.Snapshot(), (Snapshot{{"a1.txt", "one of the second"}, {"a2.txt", "two of the second"}}));
  EXPECT_EQ(one.Snapshot(), (Snapshot{{"a1.txt", "one of the first"}}));
  // Nothing is made in the folder the program was started from.
  EXPECT_TRUE(elsewhere.Snapshot().empty());
}

TEST(TesmarJournalRun, AFolderMovedSinceTheRunIsFoundByItsIdentity) {
  State state;
  TempDirectory root;
  fs::create_directory(root.path() / "before");
  Write(root.path() / "before" / "a1.txt", "one");
  Write(root.path() / "before" / "a2.txt", "two");
  // Journaled under the path "before", which no longer exists once the folder is moved.
  ASSERT_EQ(state.Run(root.path(), {"-C", "before", "--find", "a", "--replace", "b"}).exitStatus, 0);
  // The new name holds a newline, so a match on the path or by a text line would fail.
  fs::rename(root.path() / "before", root.path() / "moved\nhere");

  const ProcessResult history = state.Run(root.path(), {"--history", "-C", "moved\nhere"});
  EXPECT_EQ(history.exitStatus, 0) << history.err;
  // One line for the one run, although the folder's name holds a newline, so the name cannot be
  // printed raw.
  EXPECT_EQ(Lines(history.out).size(), 1u) << history.out;
  const ProcessResult undo = state.Run(root.path(), {"--undo", "-C", "moved\nhere"});
  EXPECT_EQ(undo.exitStatus, 0) << undo.err;
  // A clean undo from the moved folder: no warning about the path having changed.
  EXPECT_EQ(undo.err, "");
  EXPECT_EQ(TreeOf(root.path()), (Snapshot{{"moved\nhere", "/"}, {"moved\nhere/a1.txt", "one"},
                                           {"moved\nhere/a2.txt", "two"}}));
}

TEST(TesmarJournalRun, ANewFolderAtAMovedFoldersPathIsLeftAlone) {
  State state;
  TempDirectory root;
  fs::create_directory(root.path() / "w1");
  Write(root.path() / "w1" / "a1.txt", "one");
  Write(root.path() / "w1" / "a2.txt", "two");
  // The run belongs to the folder first called w1.
  ASSERT_EQ(state.Run(root.path(), {"-C", "w1", "--find", "a", "--replace", "b"}).exitStatus, 0);
  fs::rename(root.path() / "w1", root.path() / "w2");
  // A new w1 with b1.txt and b2.txt, names the undo would rename if it went by path.
  fs::create_directory(root.path() / "w1");
  Write(root.path() / "w1" / "b1.txt", "unrelated one");
  Write(root.path() / "w1" / "b2.txt", "unrelated two");
  const Snapshot before = TreeOf(root.path());

  // The run is not this folder's, so the undo must fail and change nothing, whatever its message.
  const ProcessResult undo = state.Run(root.path(), {"--undo", "-C", "w1"});
  EXPECT_NE(undo.exitStatus, 0);
  EXPECT_EQ(TreeOf(root.path()), before);
  // The run is still the moved folder's to undo.
  const ProcessResult undoMoved = state.Run(root.path(), {"--undo", "-C", "w2"});
  EXPECT_EQ(undoMoved.exitStatus, 0) << undoMoved.err;
  // The folder now named w2 is the run's, and its undo restores a1.txt and a2.txt.
  EXPECT_EQ(SnapshotOf(root.path() / "w2"), (Snapshot{{"a1.txt", "one"}, {"a2.txt", "two"}}));
}

// Another folder made at the path of a folder of the run is left alone, and
// the rest of the run is undone; once the run's own folder is back, the undo
// of the run by its id finishes it.
TEST(TesmarJournalRun, AFolderReplacedAtTheRunsPathIsNotFoundAndTheRestIsUndone) {
  State state;
  TempDirectory root;
  fs::create_directory(root.path() / "A");
  fs::create_directory(root.path() / "B");
  Write(root.path() / "A" / "one.txt", "one");
  Write(root.path() / "B" / "two.txt", "two");
  // One run over A and B, through entries named as paths.
  ASSERT_EQ(state.Run(root.path(), {"--prefix", "x_", "A/one.txt", "B/two.txt"}).exitStatus, 0);
  // The run's id, read from A's history while it is the newest there.
  const std::string id = state.History(root.path() / "A").at(0)["id"];
  fs::rename(root.path() / "B", root.path() / "B.orig");
  fs::create_directory(root.path() / "B");
  // A stranger folder at B's path holding a file under the run's new name, which an undo by path
  // would wrongly rename.
  Write(root.path() / "B" / "x_two.txt", "a stranger");
  Write(root.path() / "B" / "unrelated.txt", "unrelated");

  const ProcessResult undo = state.Run(root.path(), {"-C", "A", "--undo"});
  EXPECT_EQ(undo.exitStatus, 1);
  // The folder is named by its canonical path plus the run's name for it.
  EXPECT_EQ(undo.err, "tesmar: the directory '" + fs::canonical(root.path()).string() +
                          "/B' of the run is not found; left alone\n");
  const Snapshot partly = {{"A", "/"},
                           {"A/one.txt", "one"},
                           {"B", "/"},
                           {"B/x_two.txt", "a stranger"},
                           {"B/unrelated.txt", "unrelated"},
                           {"B.orig", "/"},
                           {"B.orig/x_two.txt", "two"}};
  // A's entry is back, the stranger's B is untouched, and the run's own B (now B.orig) still holds
  // the renamed file.
  EXPECT_EQ(TreeOf(root.path()), partly);
  const std::vector<nlohmann::json> history = state.History(root.path() / "A");
  ASSERT_EQ(history.size(), 2u);
  // [0] is the partial undo, [1] the run, now reported as partly undone.
  EXPECT_EQ(history[1]["state"], "partly undone");
  // The same undo by id under --json: the first record is the folder-not-found error, and again
  // nothing moves.
  const ProcessResult json = state.Run(root.path(), {"-C", "A", "--undo", "--json", id});
  EXPECT_EQ(json.exitStatus, 1);
  const std::vector<nlohmann::json> records = JsonLines(json.out);
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records[0]["code"], "folder-not-found");
  EXPECT_EQ(TreeOf(root.path()), partly);

  fs::rename(root.path() / "B", root.path() / "stranger");
  fs::rename(root.path() / "B.orig", root.path() / "B");
  // With the run's own folder back at B, the undo by id finishes the part left over.
  const ProcessResult finish = state.Run(root.path(), {"--undo", id});
  EXPECT_EQ(finish.exitStatus, 0) << finish.err;
  EXPECT_EQ(SnapshotOf(root.path() / "B"), (Snapshot{{"two.txt", "two"}}));
  EXPECT_EQ(SnapshotOf(root.path() / "stranger"), (Snapshot{{"x_two.txt", "a stranger"}, {"unrelated.txt", "unrelated"}}));
  // Three records now, two undos and the run. The run, oldest, is undone.
  EXPECT_EQ(state.History(root.path() / "A").at(2)["state"], "undone");
}

// The undo of a run named by its id, from outside its folder, when another
// folder stands at the run's path now.
TEST(TesmarJournalRun, AnUndoByIdLeavesANewFolderAtTheRunsPathAlone) {
  State state;
  TempDirectory root;
  fs::create_directory(root.path() / "w");
  Write(root.path() / "w" / "a1.txt", "one");
  ASSERT_EQ(state.Run(root.path(), {"-C", "w", "--find", "a", "--replace", "b"}).exitStatus, 0);
  const std::string id = state.History(root.path() / "w").at(0)["id"];
  fs::rename(root.path() / "w", root.path() / "w.orig");
  fs::create_directory(root.path() / "w");
  Write(root.path() / "w" / "b1.txt", "a stranger");
  const Snapshot before = TreeOf(root.path());
  // The run's only folder is missing, so the undo by id changes nothing at all.
  const ProcessResult undo = state.Run(root.path(), {"--undo", id});
  EXPECT_EQ(undo.exitStatus, 1);
  EXPECT_EQ(undo.err, "tesmar: the directory '" + fs::canonical(root.path()).string() +
                          "/w' of the run is not found; left alone\n");
  EXPECT_EQ(TreeOf(root.path()), before);
}

// --- --history --------------------------------------------------------------

TEST(TesmarJournalRun, TheHistoryListsTheRunsNewestFirst) {
  State state;
  TempDirectory folder;
  folder.WriteFile("a1.txt", "one");
  folder.WriteFile("a2.txt", "two");
  const auto run = [&](const std::vector<std::string>& arguments, int status) {
    const ProcessResult result = state.Run(folder.path(), arguments);
    EXPECT_EQ(result.exitStatus, status) << result.err;
  };
  run({"--prefix", "x_"}, 0);
  // A journaled run; undone below.
  run({"--find", "x_", "--replace", "y_"}, 0);
  // Runs that rename nothing leave no journal.
  run({"--find", "y_a1", "--replace", "y_a2"}, 4);
  run({"--prefix", "q_", "--dry-run"}, 0);
  // Matches no name, so it renames nothing and leaves no journal.
  run({"--find", "nothing", "--replace", "else"}, 0);
  // Undoes the x_-to-y_ run, so the names are back to x_a1.txt and x_a2.txt.
  run({"--undo"}, 0);
  // An argument with a newline and a byte that is not UTF-8.
  const std::string hostile = "n\nx\xFF_";
  // A journaled run whose argument holds a newline and a non-UTF-8 byte.
  run({"--prefix", hostile}, 0);
  // Not journaled, so it adds to the folder's names but not to its history.
  run({"--no-journal", "--prefix", "z_"}, 0);
  // The hostile prefix went before x_, then z_ before that.
  EXPECT_EQ(folder.Snapshot(), (Snapshot{{"z_" + hostile + "x_a1.txt", "one"}, {"z_" + hostile + "x_a2.txt", "two"}}));

  const std::vector<nlohmann::json> records = state.History(folder.path());
  // The x_ run, the y_ run, the undo and the hostile run. Refused, dry, empty and unjournaled runs
  // leave no record.
  ASSERT_EQ(records.size(), 4u);
  for (std::size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(i);
    // The undo is listed as a run like any other, with its own 2 of 2 renames.
    EXPECT_EQ(records[i]["status"], "run");
    EXPECT_EQ(records[i]["outcome"], "completed");
    EXPECT_EQ(records[i]["planned"], 2);
    EXPECT_EQ(records[i]["renamed"], 2);
    if (i > 0) {
      // Ids compare as strings, newest first.
      EXPECT_GT(records[i - 1]["id"].get<std::string>(), records[i]["id"].get<std::string>());
    }
  }
  // In JSON, the non-UTF-8 byte comes back replaced, so the record stays valid UTF-8. The newline
  // is kept inside the string.
  EXPECT_EQ(records[0]["arguments"], (nlohmann::json{"--prefix", "n\nx\xEF\xBF\xBD_"}));
  EXPECT_EQ(records[1]["arguments"], (nlohmann::json{"--undo"}));
  EXPECT_EQ(records[1]["undoes"], records[2]["id"]);
  EXPECT_EQ(records[2]["arguments"], (nlohmann::json{"--find", "x_", "--replace", "y_"}));
  EXPECT_EQ(records[3]["arguments"], (nlohmann::json{"--prefix", "x_"}));
  EXPECT_EQ(records[0]["undone"], false);
  EXPECT_EQ(records[1]["undone"], false);
  EXPECT_EQ(records[2]["undone"], true);
  EXPECT_EQ(records[3]["undone"], false);

  const ProcessResult text = state.Run(folder.path(), {"--history"});
  EXPECT_EQ(text.exitStatus, 0) << text.err;
  EXPECT_EQ(text.err, "");
  // The common head of each text line: id, time, and outcome with counts.
  const auto head = [&](std::size_t i) {
    return records[i]["id"].get<std::string>() + "  " + records[i]["time"].get<std::string>() +
           "  completed, 2 of 2 renames";
  };
  // The text history writes one line per run, and quotes an argument with a newline or odd byte in
  // $'...' form, so a copied command runs as typed.
  EXPECT_EQ(text.out, head(0) + "  tesmar --prefix $'n\\x0Ax\\xFF_'\n" +
                          head(1) + ", undoes " + records[2]["id"].get<std::string>() + "  tesmar --undo\n" +
                          head(2) + ", undone  tesmar --find x_ --replace y_\n" +
                          head(3) + "  tesmar --prefix x_\n");
  // The time field is a date and a time to the second, with no zone.
  EXPECT_TRUE(std::regex_match(records[0]["time"].get<std::string>(),
                               std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}")));

  TempDirectory empty;
  const ProcessResult none = state.Run(empty.path(), {"--history"});
  EXPECT_EQ(none.exitStatus, 0) << none.err;
  // In text, a folder with no runs gets one line saying so; under --json, no record at all.
  EXPECT_EQ(none.out, "no journaled run in this folder\n");
  const ProcessResult noneJson = state.Run(empty.path(), {"--history", "--json"});
  EXPECT_EQ(noneJson.exitStatus, 0) << noneJson.err;
  EXPECT_EQ(noneJson.out, "");
}

// --- An interrupted run, and a run that holds the folder -------------------

// Enough entries that the first lines are out long before the last rename.
constexpr int kLongRun = 10000;

// 10000 files, each holding its own number, so that contents tell which file is which after a
// partial run.
void FillLongRun(const TempDirectory& folder) {
  for (int i = 0; i < kLongRun; ++i) folder.WriteFile("f" + std::to_string(i) + ".txt", std::to_string(i));
}

// The tree a run adding prefix to every file leaves, or the first tree with prefix "".
Snapshot LongRunWith(const std::string& prefix) {
  Snapshot expected;
  for (int i = 0; i < kLongRun; ++i) expected[prefix + "f" + std::to_string(i) + ".txt"] = std::to_string(i);
  return expected;
}

TEST(TesmarJournalRun, AnInterruptedRunIsNamedAtTheNextRunUntilItIsUndone) {
  State state;
  TempDirectory folder;
  FillLongRun(folder);
  std::string id;
  {
    Child run(state, folder.path(), {"--prefix", "x_"}, true);
    // Killed once output has started, so the journal is sealed and the run is stopped among its
    // renames.
    ASSERT_TRUE(run.AwaitFirstOutput());
    run.Signal(SIGKILL);
    const int status = run.Wait();
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
  }
  const std::vector<nlohmann::json> history = state.History(folder.path());
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0]["outcome"], "interrupted");
  // An interrupted run has no count of renames made, since its process never wrote one.
  EXPECT_FALSE(history[0].contains("renamed"));
  id = history[0]["id"];
  const ProcessResult listed = state.Run(folder.path(), {"--history"});
  // The text history gives the planned count in place of "N of M".
  EXPECT_NE(listed.out.find(id + "  " + history[0]["time"].get<std::string>() +
                            "  interrupted, 10000 renames planned  tesmar --prefix x_\n"),
            std::string::npos)
      << listed.out;

  // The notice goes to stderr and does not change the exit status. The next run still works.
  const std::string notice =
      "tesmar: an interrupted run (" + id + ") was found in '.'; 'tesmar --undo' reverts what it did\n";
  const ProcessResult next = state.Run(folder.path(), {"--find", "nothing", "--replace", "else"});
  EXPECT_EQ(next.exitStatus, 0) << next.err;
  EXPECT_EQ(next.err, notice);
  EXPECT_EQ(next.out, kNothingDone);
  TempDirectory elsewhere;
  const ProcessResult fromElsewhere =
      state.Run(elsewhere.path(), {"-C", folder.path().string(), "--find", "nothing", "--replace", "else"});
  // From elsewhere with -C, the notice names the folder as given rather than '.'.
  EXPECT_EQ(fromElsewhere.err, "tesmar: an interrupted run (" + id + ") was found in '" + folder.path().string() +
                                   "'; 'tesmar --undo' reverts what it did\n");
  const ProcessResult json = state.Run(folder.path(), {"--json", "--find", "nothing", "--replace", "else"});
  const std::vector<nlohmann::json> records = JsonLines(json.out);
  ASSERT_FALSE(records.empty());
  // Under --json, the notice is itself the first record, an error with code interrupted-run.
  EXPECT_EQ(records[0]["status"], "error");
  EXPECT_EQ(records[0]["code"], "interrupted-run");

  const ProcessResult undo = state.Run(folder.path(), {"--undo"});
  EXPECT_EQ(undo.exitStatus, 0) << undo.err;
  // The undo reverts whatever part of the 10000 renames was made, so every f*.txt is back.
  EXPECT_EQ(folder.Snapshot(), LongRunWith(""));
  const ProcessResult after = state.Run(folder.path(), {"--find", "nothing", "--replace", "else"});
  EXPECT_EQ(after.exitStatus, 0) << after.err;
  // With the interrupted run undone, the notice is gone.
  EXPECT_EQ(after.err, "");
}

// --- An undo killed at an exact rename --------------------------------------

// Runs tesmar with the test's shim preloaded, told what to do by settings
// (its TESMAR_TEST_... variables).
ProcessResult RunWithShim(const State& state, const fs::path& folder, const std::vector<std::string>& arguments,
                          std::vector<std::string> settings) {
  // A program built with AddressSanitizer wants its runtime first of all
  // libraries; the shim comes first here, and it interposes one call only.
  const char* asan = std::getenv("ASAN_OPTIONS");
  // Settings are passed in the program's environment, next to the shim's own LD_PRELOAD.
  settings.push_back(std::string("LD_PRELOAD=") + TESMAR_KILL_AT_RENAME);
  // Keeps the existing ASan options and appends one, colon-separated. Without ASAN_OPTIONS set,
  // only verify_asan_link_order=0 is passed.
  settings.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : std::string()) +
                     "verify_asan_link_order=0");
  return state.Run(folder, arguments, settings);
}

// Runs tesmar with the shim, which kills it with SIGKILL just before its
// k-th rename of an entry whose name starts with from.
ProcessResult RunKilledAtRename(const State& state, const fs::path& folder, const std::vector<std::string>& arguments,
                                int k, const std::string& from) {
  // k counts only renames whose old name starts with from, so renames of other entries do not move
  // the kill.
  return RunWithShim(state, folder, arguments,
                     {"TESMAR_TEST_KILL_AT_RENAME=" + std::to_string(k), "TESMAR_TEST_KILL_RENAMES_FROM=" + from});
}

// Forty files, few enough for the undo killed at an exact rename to stay quick.
constexpr int kUndoFiles = 40;

// f0.txt to f39.txt, each with "contents N", under the given prefix.
Snapshot UndoFilesWith(const std::string& prefix) {
  Snapshot files;
  for (int i = 0; i < kUndoFiles; ++i) files[prefix + "f" + std::to_string(i) + ".txt"] = "contents " + std::to_string(i);
  return files;
}

// An interrupted undo is finished by the next --undo: the names before the
// run come back, wherever the undo was stopped.
TEST(TesmarJournalRun, AnUndoKilledPartWayIsFinishedByTheNextUndo) {
  // Killed at the first, second, middle and last rename of the undo.
  for (const int k : {1, 2, kUndoFiles / 2, kUndoFiles}) {
    SCOPED_TRACE("killed at rename " + std::to_string(k));
    State state;
    TempDirectory folder;
    for (const auto& [name, contents] : UndoFilesWith("")) folder.WriteFile(name, contents);
    ASSERT_EQ(state.Run(folder.path(), {"--prefix", "x_"}).exitStatus, 0);
    ASSERT_EQ(folder.Snapshot(), UndoFilesWith("x_"));

    const ProcessResult killed = RunKilledAtRename(state, folder.path(), {"--undo"}, k, "x_");
    // -1 is what RunProcess is expected to give for this killed program. Any other status means
    // the shim did not stop it.
    ASSERT_EQ(killed.exitStatus, -1) << "not killed: " << killed.err;
    // Exactly the renames before the k-th were made.
    const Snapshot halfUndone = folder.Snapshot();
    // Names without x_ are the ones undone. For example, killed at rename 20, exactly 19 are back.
    const auto given = std::count_if(halfUndone.begin(), halfUndone.end(),
                                     [](const auto& entry) { return !entry.first.starts_with("x_"); });
    ASSERT_EQ(given, k - 1);
    EXPECT_EQ(Contents(halfUndone), Contents(UndoFilesWith("")));

    // The next undo finishes the interrupted one from where it stopped.
    const ProcessResult undo = state.Run(folder.path(), {"--undo"});
    EXPECT_EQ(undo.exitStatus, 0) << undo.err;
    EXPECT_EQ(folder.Snapshot(), UndoFilesWith(""));
    // Then the run is undone, and nothing is left to undo.
    const ProcessResult more = state.Run(folder.path(), {"--undo"});
    // Both the run and its undo are complete now, so a third undo is refused.
    EXPECT_EQ(more.exitStatus, 1) << more.out;
    EXPECT_EQ(folder.Snapshot(), UndoFilesWith(""));
  }
}

// An interrupted undo is named at the next run, and put back by the next
// --redo; the run named by its id goes back whole from half-way too.
TEST(TesmarJournalRun, AnUndoKilledPartWayIsPutBackByRedo) {
  State state;
  TempDirectory folder;
  for (const auto& [name, contents] : UndoFilesWith("")) folder.WriteFile(name, contents);
  ASSERT_EQ(state.Run(folder.path(), {"--prefix", "x_"}).exitStatus, 0);
  const std::string runId = state.History(folder.path()).at(0)["id"];
  const auto killUndo = [&](const std::vector<std::string>& arguments) {
    // Killed at the 20th rename of x_ names, so the folder ends half undone: neither the first
    // tree nor the renamed one.
    const ProcessResult killed = RunKilledAtRename(state, folder.path(), arguments, kUndoFiles / 2, "x_");
    ASSERT_EQ(killed.exitStatus, -1) << "not killed: " << killed.err;
    ASSERT_NE(folder.Snapshot(), UndoFilesWith(""));
    ASSERT_NE(folder.Snapshot(), UndoFilesWith("x_"));
  };
  ASSERT_NO_FATAL_FAILURE(killUndo({"--undo"}));
  // The older of the two records, the run's, reports its state as interrupted while its undo
  // stands half done.
  EXPECT_EQ(state.History(folder.path()).at(1)["state"], "interrupted");
  const auto notice = [&] { return state.Run(folder.path(), {"--find", "nothing", "--replace", "else"}).err; };
  EXPECT_EQ(notice(), "tesmar: an interrupted undo of the run " + runId +
                          " was found in '.'; 'tesmar --undo' finishes it, 'tesmar --redo' puts back what it undid\n");
  // The redo renames the undone half back, and all 40 carry x_ again.
  const ProcessResult putBack = state.Run(folder.path(), {"--redo"});
  EXPECT_EQ(putBack.exitStatus, 0) << putBack.err;
  EXPECT_EQ(folder.Snapshot(), UndoFilesWith("x_"));
  // Nothing interrupted is left, so the next run gives no notice.
  EXPECT_EQ(notice(), "");
  // Killed once more, then finished by --undo, then the redo of that: the
  // two undos between them reversed a part each.
  ASSERT_NO_FATAL_FAILURE(killUndo({"--undo"}));
  // The interrupted undo is finished by a second undo. Each did part of the reversal.
  ASSERT_EQ(state.Run(folder.path(), {"--undo"}).exitStatus, 0);
  ASSERT_EQ(folder.Snapshot(), UndoFilesWith(""));
  // The redo still brings every x_ name back, although two undos shared the work.
  const ProcessResult redo = state.Run(folder.path(), {"--redo"});
  EXPECT_EQ(redo.exitStatus, 0) << redo.err;
  EXPECT_EQ(folder.Snapshot(), UndoFilesWith("x_"));
  // An undo named by id, killed part-way, is finished by the same undo by id.
  ASSERT_NO_FATAL_FAILURE(killUndo({"--undo", runId}));
  const ProcessResult undo = state.Run(folder.path(), {"--undo", runId});
  EXPECT_EQ(undo.exitStatus, 0) << undo.err;
  EXPECT_EQ(folder.Snapshot(), UndoFilesWith(""));
}

// --- A new file under a reused inode number ---------------------------------

// ext4 gives a removed file's inode number to the next file made: one made
// under the run's new name is no entry of the run where the file system
// tells birth times.
TEST(TesmarJournalRun, AFileMadeAgainUnderAReusedInodeNumberIsLeftAlone) {
  RenamedFolder renamed;
  const fs::path& folder = renamed.folder.path();
  const fs::path file = folder / "b2.txt";
  // Asks for the inode number and the birth time, without following a symlink.
  struct statx status {};
  ASSERT_EQ(::statx(AT_FDCWD, file.c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &status), 0);
  // Without birth times, the program cannot tell a new file under a reused number from the run's
  // own, so the test has nothing to show.
  if ((status.stx_mask & STATX_BTIME) == 0) GTEST_SKIP() << "this file system keeps no birth times";
  // The inode number that b2.txt, a file of the run, holds now.
  const std::uint64_t inode = status.stx_ino;
  // Clear of the run's start, which the file system's coarser clock may
  // trail by a tick.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  fs::remove(file);
  // A number freed is given again once the file system's journal has
  // committed its removal; each new file that gets another number keeps
  // it, out of the way, until the number comes back.
  const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool reused = false;
  std::vector<fs::path> decoys;
  // Up to 200 tries. Each new b2.txt that got another number is moved to decoyN, so that its
  // number stays taken and the next try may get the freed one.
  for (int attempt = 0; attempt < 200 && !reused; ++attempt) {
    ::syncfs(folderFd);
    Write(file, "impostor");
    ASSERT_EQ(::statx(AT_FDCWD, file.c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO, &status), 0);
    reused = status.stx_ino == inode;
    if (!reused) fs::rename(file, decoys.emplace_back(folder / ("decoy" + std::to_string(attempt))));
  }
  ::close(folderFd);
  // The decoys held their numbers only until the loop ended, and are no part of the folder under
  // test.
  for (const fs::path& decoy : decoys) fs::remove(decoy);
  if (!reused) GTEST_SKIP() << "the file system gave the inode number " << inode << " to no new file in 200 tries";

  // Same name and same inode number, but the file was born after the run. The undo must treat it
  // as a changed entry and leave it.
  const ProcessResult undo = renamed.state.Run(folder, {"--undo"});
  EXPECT_EQ(undo.exitStatus, 1);
  EXPECT_EQ(undo.err, "tesmar: 'b2.txt' -> 'a2.txt': changed since the run; left alone\n");
  EXPECT_EQ(renamed.folder.Snapshot(),
            (Snapshot{{"a1.txt", "one"}, {"b2.txt", "impostor"}, {"a3.txt", "three"}, {"keep.md", "keep"}}));
}

// --- A journal that names another folder's file ------------------------------

// A run id of the time now, as the journal names its files.
std::string IdOfNow() {
  // Time since the epoch, split into whole seconds and the microseconds past them.
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const std::time_t seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now).count() % 1000000;
  std::tm parts {};
  ::gmtime_r(&seconds, &parts);
  char id[64];
  // Formats date, time and microseconds as the program's ids look. For example, 2024-05-01
  // 12:03:04.123456 gives "20240501-120304-123456-" followed by eight hex digits. The fields run
  // from year down, so ids sort by time.
  std::snprintf(id, sizeof id, "%04d%02d%02d-%02d%02d%02d-%06d-%08x", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(micros), 0x5eed1234u);
  return id;
}

TEST(TesmarJournalRun, AJournalWhoseNameIsAPathMovesNothingFromAnotherFolder) {
  State state;
  TempDirectory root;
  fs::create_directory(root.path() / "here");
  fs::create_directory(root.path() / "other");
  Write(root.path() / "here" / "notes.txt", "notes");
  Write(root.path() / "other" / "taxes.txt", "the other folder's");
  // Device and inode of the folder "here", which the forged journal records as the run's folder so
  // the undo finds it.
  struct stat here {};
  struct stat taxes {};
  ASSERT_EQ(::stat((root.path() / "here").c_str(), &here), 0);
  ASSERT_EQ(::stat((root.path() / "other" / "taxes.txt").c_str(), &taxes), 0);

  // As if this folder's run had renamed taxes.txt to ../other/taxes.txt.
  namespace cli = tesmar::cli;
  // An id of the current time, so the forged journal is the newest run for a plain --undo.
  const std::string id = IdOfNow();
  std::string bytes;
  // Built with the program's own journal-format helpers, header, run record, arguments, folder and
  // plan, so every part but the one name reads as a real journal.
  cli::AppendHeader(bytes);
  cli::AppendRunRecord(bytes, id, std::chrono::duration_cast<std::chrono::nanoseconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count(),
                       "");
  cli::AppendArgumentRecord(bytes, "--prefix");
  cli::AppendArgumentRecord(bytes, "x_");
  cli::AppendFolderRecord(bytes, (root.path() / "here").string(),
                          {static_cast<std::uint64_t>(here.st_dev), static_cast<std::uint64_t>(here.st_ino)});
  // A rename record whose new name climbs into another folder, carrying taxes.txt's real inode
  // number, so a check by inode alone would find it.
  cli::AppendRenameRecord(bytes, "taxes.txt", "../other/taxes.txt", static_cast<std::uint64_t>(taxes.st_ino));
  cli::AppendSealStart(bytes, 1);
  // The seal's CRC-32 is computed over every byte so far and appended, so the journal is intact as
  // sealed and only the name is at fault.
  const std::uint32_t seal = cli::Crc32(0, bytes.data(), bytes.size());
  cli::AppendU32(bytes, seal);
  // The end record reports a completed run with one rename.
  const auto end = cli::EndRecord(cli::RunEnd{cli::RunOutcome::Completed, 1, 0, 0}, seal);
  bytes.append(end.data(), end.size());
  fs::create_directories(state.JournalFolder());
  // Owner-only permissions, so the folder is not refused for being open to others, as the test of
  // such folders below expects.
  fs::permissions(state.JournalFolder(), fs::perms::owner_all);
  Write(state.JournalFolder() / (id + ".journal"), bytes);
  fs::permissions(state.JournalFolder() / (id + ".journal"), fs::perms::owner_read | fs::perms::owner_write);
  const Snapshot before = TreeOf(root.path());

  for (const std::vector<std::string>& arguments : {std::vector<std::string>{"--undo"}, {"--undo", id}}) {
    SCOPED_TRACE(arguments.back());
    const ProcessResult undo = state.Run(root.path() / "here", arguments);
    EXPECT_NE(undo.exitStatus, 0);
    // Refused as damaged, because a recorded name must be the name of one entry, never a path.
    // Both files stay where they are.
    EXPECT_NE(undo.err.find("damaged: a recorded name is not the name of one entry"), std::string::npos) << undo.err;
    EXPECT_EQ(undo.out, "");
    EXPECT_EQ(TreeOf(root.path()), before);
  }
}

TEST(TesmarJournalRun, ASecondRunIsRefusedWhileAnotherWorksInTheFolder) {
  State state;
  TempDirectory folder;
  FillLongRun(folder);
  // Ten thousand files, so the first run is still renaming when it is stopped.
  Child first(state, folder.path(), {"--prefix", "x_"}, true);
  ASSERT_TRUE(first.AwaitFirstOutput());
  // SIGSTOP freezes it while it holds the folder.
  ASSERT_TRUE(first.Signal(SIGSTOP));
  const Snapshot held = folder.Snapshot();

  const auto start = std::chrono::steady_clock::now();
  // The second run in the same folder, with the same state.
  const ProcessResult second = state.Run(folder.path(), {"--prefix", "y_"});
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(second.exitStatus, 1);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.err, "tesmar: another tesmar run is working in '.'; try again when it has ended\n");
  // It waited for the folder before it gave up.
  EXPECT_GE(waited, std::chrono::milliseconds(1000));

  const std::vector<nlohmann::json> history = state.History(folder.path());
  ASSERT_EQ(history.size(), 1u);
  // The frozen run's journal is listed as running.
  EXPECT_EQ(history[0]["outcome"], "running");
  const std::string id = history[0]["id"];
  const ProcessResult undoLive = state.Run(folder.path(), {"--undo", id});
  EXPECT_EQ(undoLive.exitStatus, 1);
  // An undo by id of a running run is refused with its own message.
  EXPECT_EQ(undoLive.err, "tesmar: the run " + id + " is still running; undo it when it has ended\n");
  const ProcessResult undo = state.Run(folder.path(), {"--undo"});
  EXPECT_EQ(undo.exitStatus, 1);
  // A plain undo is refused too, and the folder keeps the frozen run's progress.
  EXPECT_EQ(folder.Snapshot(), held);

  // Resumed, the first run goes on from where it was stopped.
  ASSERT_TRUE(first.Signal(SIGCONT));
  const std::string rest = first.ReadRest();
  const int status = first.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // One output line per rename: the lines read first plus the rest make 10000.
  EXPECT_EQ(static_cast<int>(Lines(first.FirstOutput() + rest).size()), kLongRun);
  EXPECT_EQ(folder.Snapshot(), LongRunWith("x_"));
  // Once it has ended, the folder is free again.
  const ProcessResult after = state.Run(folder.path(), {"--undo"});
  // Once the first run has ended, the folder is free and its run can be undone.
  EXPECT_EQ(after.exitStatus, 0) << after.err;
  EXPECT_EQ(folder.Snapshot(), LongRunWith(""));
}

// --- State folders that others could change; one lock per folder -------

TEST(TesmarJournalRun, AStateFolderOthersCouldChangeIsRefusedByEveryRunThatReadsOrWritesIt) {
  // Whether cases that act as another user can run at all.
  const bool root = ::geteuid() == 0;
  const bool setpriv = ::access("/usr/bin/setpriv", X_OK) == 0;
  struct Case {
    const char* what;
    // True: the run goes through setpriv as user 65534.
    bool asNobody;       // the run is nobody's, through setpriv
    // Owner of the tesmar folder under the state home.
    uid_t stateOwner;    // of the tesmar folder
    mode_t mode;
    // The end of the message that names why the folder is refused.
    const char* why;
  };
  const Case cases[] = {
      {"made by another user before the first run, open to all", true, 0, 0777, "is owned by user 0, not by user 65534"},
      {"the user's own, for root (sudo with the user's HOME)", false, 65534, 0700, "is owned by user 65534, not by user 0"},
      {"one's own, writable by others", false, ::geteuid(), 0777, "is writable by other users"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Skipped with a printed line rather than GTEST_SKIP, so the cases that need no other user
    // still run.
    if ((c.asNobody || c.stateOwner != ::geteuid()) && !root) {
      std::cout << "skipped (" << c.what << "): needs root to act as another user\n";
      continue;
    }
    if (c.asNobody && !setpriv) {
      std::cout << "skipped (" << c.what << "): no setpriv here\n";
      continue;
    }
    TempDirectory top;
    // Searchable by all, so user 65534 can reach the program copy, the state home and the work
    // folder.
    ASSERT_EQ(::chmod(top.path().c_str(), 0755), 0);
    const fs::path home = top.path() / "state";
    fs::create_directory(home);
    ASSERT_EQ(::chmod(home.c_str(), 0755), 0);
    const fs::path journals = home / "tesmar";
    fs::create_directory(journals);
    ASSERT_EQ(::chmod(journals.c_str(), c.mode), 0);
    // The tesmar folder is given its case's owner and mode. In the last case, it is one's own but
    // open to all at 0777.
    ASSERT_EQ(::chown(journals.c_str(), c.stateOwner, c.stateOwner), 0);
    const fs::path program = top.path() / "tesmar-copy";
    fs::copy_file(kTesmar, program);
    const fs::path folder = top.path() / "work";
    fs::create_directory(folder);
    Write(folder / "a1.txt", "one");
    Write(folder / "a2.txt", "two");
    // The other user must own the folder and files, or the renames themselves would be refused.
    if (c.asNobody) {
      for (const fs::path& path : {folder, folder / "a1.txt", folder / "a2.txt"}) {
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
      }
    }
    // Without another user, env runs the program directly. Otherwise setpriv runs env as user
    // 65534 with no groups.
    const auto run = [&](std::vector<std::string> arguments) {
      arguments.insert(arguments.begin(), {"/usr/bin/env", "XDG_STATE_HOME=" + home.string(), program.string()});
      // arguments[0] is /usr/bin/env; the rest are env's arguments.
      if (!c.asNobody) return RunProcess(arguments[0], {arguments.begin() + 1, arguments.end()}, folder.string());
      arguments.insert(arguments.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups"});
      return RunProcess("/usr/bin/setpriv", arguments, folder.string());
    };
    // The refusal names the folder and why; fix is the advice every refusal must end with.
    const std::string named = "the journal folder '" + journals.string() + "' " + c.why;
    const std::string fix = "(set XDG_STATE_HOME to a folder of your own, or rename with --no-journal)";
    const Snapshot before = SnapshotOf(folder);
    const ProcessResult refused = run({"--find", "a", "--replace", "b"});
    EXPECT_EQ(refused.exitStatus, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_TRUE(refused.err.starts_with("tesmar: " + named)) << refused.err;
    EXPECT_TRUE(refused.err.ends_with(fix + "; nothing was renamed\n")) << refused.err;
    EXPECT_EQ(SnapshotOf(folder), before);
    // --history and --undo read the folder and are refused alike. Their refusal ends with the
    // advice but without "nothing was renamed".
    for (const std::vector<std::string>& reader : {std::vector<std::string>{"--history"}, {"--undo"}}) {
      const ProcessResult read = run(reader);
      EXPECT_EQ(read.exitStatus, 1) << reader[0];
      EXPECT_EQ(read.out, "") << reader[0];
      EXPECT_TRUE(read.err.starts_with("tesmar: " + named)) << read.err;
      EXPECT_TRUE(read.err.ends_with(fix + "\n")) << read.err;
    }
    // No journal was written into the refused folder.
    EXPECT_TRUE(fs::is_empty(journals));
    // --no-journal avoids the state folder and renames anyway.
    const ProcessResult unjournaled = run({"--no-journal", "--find", "a", "--replace", "b"});
    EXPECT_EQ(unjournaled.exitStatus, 0) << unjournaled.err;
    EXPECT_EQ(SnapshotOf(folder), (Snapshot{{"b1.txt", "one"}, {"b2.txt", "two"}}));
  }
}

TEST(TesmarJournalRun, AJournalOfAnotherUserIsNamedAndNeverUndone) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a journal to another user";
  State state;
  TempDirectory folder;
  folder.WriteFile("a1.txt", "one");
  ASSERT_EQ(state.Run(folder.path(), {"--prefix", "x_"}).exitStatus, 0);
  const std::vector<fs::path> journals = state.Journals();
  ASSERT_EQ(journals.size(), 1u);
  // As if another user had put it there, with its run's id.
  ASSERT_EQ(::chown(journals[0].c_str(), 65534, 65534), 0);
  const std::string named = "tesmar: the file '" + journals[0].string() +
                            "' is owned by user 65534, not by user 0 who runs tesmar; it is left alone\n";
  // The plain undo finds no run it may use, so nothing is undone.
  const ProcessResult undo = state.Run(folder.path(), {"--undo"});
  EXPECT_EQ(undo.exitStatus, 1);
  EXPECT_EQ(folder.Snapshot(), (Snapshot{{"x_a1.txt", "one"}}));
  const ProcessResult undoById = state.Run(folder.path(), {"--undo", journals[0].stem().string()});
  EXPECT_EQ(undoById.exitStatus, 1);
  // An undo by id names the file, its owner and the user running, and leaves it alone.
  EXPECT_EQ(undoById.err, named);
  EXPECT_EQ(folder.Snapshot(), (Snapshot{{"x_a1.txt", "one"}}));
  const ProcessResult history = state.Run(folder.path(), {"--history"});
  EXPECT_EQ(history.exitStatus, 0);
  EXPECT_EQ(history.out, "no journaled run in this folder\n");
  // --history shows no run but still names the file on stderr, with exit 0.
  EXPECT_EQ(history.err, named);
}

TEST(TesmarJournalRun, RunsWithTheirOwnStateFoldersOrNoneStillTakeTurnsInAFolder) {
  // Two separate state folders, so two runs have separate journals. The lock must still keep them
  // apart.
  State first;
  State other;
  TempDirectory folder;
  FillLongRun(folder);
  Child running(first, folder.path(), {"--prefix", "x_"}, true);
  ASSERT_TRUE(running.AwaitFirstOutput());
  // The first run is frozen while it holds the folder.
  ASSERT_TRUE(running.Signal(SIGSTOP));
  const Snapshot held = folder.Snapshot();
  const std::string busy = "tesmar: another tesmar run is working in '.'; try again when it has ended\n";
  // From another state folder, with and without a journal, the second run is refused just the
  // same. The lock belongs to the folder, not to the state folder.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--prefix", "y_"}, {"--no-journal", "--prefix", "y_"}}) {
    SCOPED_TRACE(arguments[0]);
    const ProcessResult second = other.Run(folder.path(), arguments);
    EXPECT_EQ(second.exitStatus, 1);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, busy);
  }
  // Even from the same state folder, a run without a journal is refused.
  const ProcessResult withoutJournal = first.Run(folder.path(), {"--no-journal", "--prefix", "y_"});
  EXPECT_EQ(withoutJournal.exitStatus, 1);
  EXPECT_EQ(withoutJournal.err, busy);
  EXPECT_EQ(folder.Snapshot(), held);
  // A dry run renames nothing and takes no lock.
  const ProcessResult dry = other.Run(folder.path(), {"--dry-run", "--prefix", "y_"});
  EXPECT_EQ(dry.exitStatus, 0) << dry.err;

  ASSERT_TRUE(running.Signal(SIGCONT));
  running.ReadRest();
  const int status = running.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(folder.Snapshot(), LongRunWith("x_"));
  // Once the first run has ended, an unjournaled run from the other state gets the folder and adds
  // its prefix to the x_ names.
  const ProcessResult after = other.Run(folder.path(), {"--no-journal", "--prefix", "y_"});
  EXPECT_EQ(after.exitStatus, 0) << after.err;
  EXPECT_EQ(folder.Snapshot(), LongRunWith("y_x_"));
}

// --- --json for undo, redo and history ---------------------------------------

// What a --json run of the journal's own options writes, and where.
struct JournalJsonCase {
  // Names the case in SCOPED_TRACE.
  const char* what;
  // Brings the folder to the case's starting point after the shared run.
  std::function<void(const RenamedFolder&)> prepare;
  std::vector<std::string> arguments;
  // Each % becomes the path of a regular file, so the state folder cannot be made.
  std::vector<std::string> environment;  // "%" is a regular file's path
  int exitStatus;
  // Each record by its status, an error's as "error CODE"; a summary is
  // always the last.
  std::vector<std::string> records;
  // The folder's tree after the call, as folder.Snapshot gives it.
  Snapshot after;
};

// The record's status, and an error's code after it.
std::string LabelOf(const nlohmann::json& record) {
  // For example, {"status":"error","code":"nothing-to-undo"} gives "error nothing-to-undo" and
  // {"status":"summary"} gives "summary". A missing field shows as "?".
  const std::string status = record.value("status", "?");
  return status == "error" ? status + " " + record.value("code", "?") : status;
}

TEST(TesmarJournalRun, UnderJsonUndoRedoAndHistoryWriteTheirErrorsAsRecords) {
  // Prepares a folder whose only run is undone already, so no undo is left.
  const auto undone = [](const RenamedFolder& renamed) {
    ASSERT_EQ(renamed.state.Run(renamed.folder.path(), {"--undo"}).exitStatus, 0);
  };
  const auto nothing = [](const RenamedFolder&) {};
  // The tree after an undo that leaves the removed b2.txt out and restores the rest.
  const Snapshot changed = {{"a1.txt", "one"}, {"a3.txt", "three"}, {"keep.md", "keep"}};
  const std::vector<JournalJsonCase> cases = {
      {"a dry undo with nothing to undo", undone, {"--undo", "-n", "--json"}, {}, 1,
       {"error nothing-to-undo", "summary"}, RenamedFolder::Before()},
      {"an undo with nothing to undo", undone, {"--undo", "--json"}, {}, 1,
       {"error nothing-to-undo", "summary"}, RenamedFolder::Before()},
      {"a redo with nothing to redo", nothing, {"--redo", "--json"}, {}, 1,
       {"error nothing-to-redo", "summary"}, RenamedFolder::After()},
      {"an undo that leaves a changed entry alone",
       [](const RenamedFolder& renamed) { fs::remove(renamed.folder.path() / "b2.txt"); }, {"--undo", "--json"}, {}, 1,
       {"error changed-since-run", "renamed", "renamed", "summary"}, changed},
      {"an undo refused by an entry under an old name",
       [](const RenamedFolder& renamed) { Write(renamed.folder.path() / "a1.txt", "newcomer"); }, {"--undo", "--json"},
       {}, 4, {"conflict", "summary"},
       {{"a1.txt", "newcomer"}, {"b1.txt", "one"}, {"b2.txt", "two"}, {"b3.txt", "three"}, {"keep.md", "keep"}}},
      {"an undo in a folder that is not there", nothing, {"--undo", "--json", "-C", "missing"}, {}, 3,
       {"error cannot-enter", "summary"}, RenamedFolder::After()},
      {"an undo with a state folder that is a file", nothing, {"--undo", "--json"}, {"XDG_STATE_HOME=%"}, 1,
       {"error journal", "summary"}, RenamedFolder::After()},
      {"a redo with a state folder that is a file", nothing, {"--redo", "--json"}, {"XDG_STATE_HOME=%"}, 1,
       {"error journal", "summary"}, RenamedFolder::After()},
      {"the history of a folder with no runs",
       [](const RenamedFolder& renamed) { fs::create_directory(renamed.folder.path() / "empty"); },
       {"--history", "--json", "-C", "empty"}, {}, 0, {},
       {{"b1.txt", "one"}, {"b2.txt", "two"}, {"b3.txt", "three"}, {"empty", "/"}, {"keep.md", "keep"}}},
      {"the history of a folder with a run", nothing, {"--history", "--json"}, {}, 0, {"run"},
       RenamedFolder::After()},
      {"the history with a state folder that is a file", nothing, {"--history", "--json"}, {"XDG_STATE_HOME=%"}, 1,
       {"error journal"}, RenamedFolder::After()},
      {"the history of a folder that is not there", nothing, {"--history", "--json", "-C", "missing"}, {}, 3,
       {"error cannot-enter"}, RenamedFolder::After()},
      {"a run in a folder that is not there", nothing, {"--json", "-C", "missing", "--prefix", "x_"}, {}, 3,
       {"error cannot-enter", "summary"}, RenamedFolder::After()},
      {"a run over an entry of a folder that is not there", nothing, {"--json", "--prefix", "x_", "missing/b1.txt"},
       {}, 3, {"error cannot-enter", "summary"}, RenamedFolder::After()},
      {"a run over an entry taken for a folder", nothing, {"--json", "--prefix", "x_", "b1.txt/"}, {}, 3,
       {"error no-such-entry", "summary"}, RenamedFolder::After()},
      {"a run whose list of names cannot be read", nothing, {"--json", "--prefix", "x_", "--files-from", "missing"},
       {}, 2, {"error files-from", "summary"}, RenamedFolder::After()},
  };
  // The regular file that stands in for XDG_STATE_HOME, shared by every case.
  TempDirectory elsewhere;
  const fs::path file = elsewhere.path() / "a-file";
  Write(file, "not a folder");
  for (const JournalJsonCase& c : cases) {
    SCOPED_TRACE(c.what);
    RenamedFolder renamed;
    c.prepare(renamed);
    std::vector<std::string> environment;
    for (const std::string& variable : c.environment) {
      // Swaps % for the file's path.
      environment.push_back(std::regex_replace(variable, std::regex("%"), file.string()));
    }
    const ProcessResult result = renamed.state.Run(renamed.folder.path(), c.arguments, environment);
    EXPECT_EQ(result.exitStatus, c.exitStatus);
    // Under --json, every problem must be a record on stdout, never a line on stderr.
    EXPECT_EQ(result.err, "");
    const std::vector<nlohmann::json> records = JsonLines(result.out);
    // Every line parsed: a line that is not JSON would be dropped by JsonLines and make the counts
    // differ.
    EXPECT_EQ(records.size(), Lines(result.out).size()) << result.out;
    std::vector<std::string> labels;
    for (const nlohmann::json& record : records) labels.push_back(LabelOf(record));
    // Cases whose expected records end in "summary" must end with a summary record. History cases
    // have none.
    const bool summarised = !c.records.empty() && c.records.back() == "summary";
    EXPECT_FALSE(summarised && records.empty());
    if (summarised && !records.empty()) {
      EXPECT_EQ(labels.back(), "summary") << result.out;
      // The summary repeats the exit status, and dry_run is true exactly when -n was given.
      EXPECT_EQ(records.back()["exit"], c.exitStatus);
      EXPECT_EQ(records.back()["dry_run"], std::find(c.arguments.begin(), c.arguments.end(), "-n") != c.arguments.end());
    }
    std::vector<std::string> expected = c.records;
    // Only the summary's place is fixed, so both sides are sorted except their last. For example,
    // renamed, error changed-since-run, renamed, summary sorts to error changed-since-run,
    // renamed, renamed, summary.
    std::sort(labels.begin(), labels.end() - (summarised && !labels.empty() ? 1 : 0));
    std::sort(expected.begin(), expected.end() - (summarised ? 1 : 0));
    EXPECT_EQ(labels, expected) << result.out;
    for (const nlohmann::json& record : records) {
      if (record.value("status", "") == "error") {
        // Every error record carries a non-empty message besides its code.
        EXPECT_FALSE(record.value("message", "").empty()) << record;
      }
    }
    EXPECT_EQ(renamed.folder.Snapshot(), c.after);
  }
}

// A record that standard output cannot take is said on standard error.
TEST(TesmarJournalRun, UnderJsonAProblemThatCannotBeWrittenAsARecordGoesToStandardError) {
  State state;
  TempDirectory folder;
  for (const char* option : {"--undo", "--redo"}) {
    SCOPED_TRACE(option);
    // stdout is /dev/full, so the error record cannot be written. $0 is "sh", and $1 to $3 are the
    // state, the program and the option.
    const ProcessResult result =
        RunProcess("/bin/sh", {"-c", "XDG_STATE_HOME=\"$1\" \"$2\" \"$3\" --json >/dev/full", "sh", state.Home(),
                               kTesmar, option},
                   folder.path().string());
    EXPECT_EQ(result.exitStatus, 1);
    // The same text the program prints without --json, now sent to stderr because the record could
    // not go out.
    EXPECT_EQ(result.err, std::string("tesmar: no ") +
                              (option == std::string("--undo") ? "journaled run in '.' is left to undo\n"
                                                               : "undo in '.' is left to redo\n"));
  }
}

// --- Cycles gone round by a temporary name ----------------------------------

// Runs whose renames wait on each other in a cycle, over names that all
// start with "p", as do the temporary names of their steps.
struct CycleRun {
  // Names the case.
  const char* what;
  // The files before the run. All of them start with "p", as the shim's from selects.
  Snapshot before;
  // Regex options whose renames form a cycle among the matching names.
  std::vector<std::string> arguments;
  // The tree after a whole run.
  Snapshot after;
  // Renames made, counted as the shim counts them. A swap takes 3: one name to a temporary name,
  // the other into place, then the temporary name to its goal.
  int steps;  // renames made, the steps to and from the temporary name among them
};

// In the swap, p1-p2 and p2-p1 each take the other's name while p3, with no dash, stays. In the
// cycle of three, pa's contents end under pb, pb's under pc and pc's under pa.
const CycleRun kCycleRuns[] = {
    {"a swap",
     {{"p1-p2", "12"}, {"p2-p1", "21"}, {"p3", "3"}},
     {"--regex", "--find", "(\\w+)-(\\w+)", "--replace", "$2-$1"},
     {{"p1-p2", "21"}, {"p2-p1", "12"}, {"p3", "3"}},
     3},
    {"a cycle of three",
     {{"pa", "A"}, {"pb", "B"}, {"pc", "C"}},
     {"--regex", "--find", "^p(?:(a)|(b)|c)$", "--replace", "p${1:+b:${2:+c:a}}"},
     {{"pa", "C"}, {"pb", "A"}, {"pc", "B"}},
     4},
};

bool HoldsATemporaryName(const Snapshot& folder) {
  // A temporary name carries ".tesmar-" followed by hex digits, as the messages below show, so any
  // entry with it was left mid-step.
  return std::any_of(folder.begin(), folder.end(),
                     [](const auto& entry) { return entry.first.find(".tesmar-") != std::string::npos; });
}

TEST(TesmarJournalRun, ACycleIsUndoneAndRedoneWhole) {
  for (const CycleRun& c : kCycleRuns) {
    SCOPED_TRACE(c.what);
    State state;
    TempDirectory folder;
    for (const auto& [name, contents] : c.before) folder.WriteFile(name, contents);
    const ProcessResult run = state.Run(folder.path(), c.arguments);
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    ASSERT_EQ(folder.Snapshot(), c.after);
    // Undo, redo and undo in turn, each across the whole cycle and its temporary name.
    for (const char* option : {"--undo", "--redo", "--undo"}) {
      SCOPED_TRACE(option);
      const ProcessResult reversed = state.Run(folder.path(), {option});
      EXPECT_EQ(reversed.exitStatus, 0) << reversed.err;
      EXPECT_EQ(reversed.err, "");
      EXPECT_EQ(folder.Snapshot(), option == std::string("--redo") ? c.after : c.before);
      // One line an entry, under names the user knows.
      EXPECT_EQ(reversed.out.find(".tesmar-"), std::string::npos) << reversed.out;
    }
  }
}

// Killed between the two steps of the entry that goes round, the run leaves
// it under its temporary name; the next run says so, and --undo puts every
// entry back.
TEST(TesmarJournalRun, ACycleKilledBetweenItsStepsIsPutBackByUndo) {
  for (const CycleRun& c : kCycleRuns) {
    // From rename 2 on: killed before the first rename, the run would have made no temporary name
    // to leave behind.
    for (int k = 2; k <= c.steps; ++k) {
      SCOPED_TRACE(std::string(c.what) + ", killed at rename " + std::to_string(k));
      State state;
      TempDirectory folder;
      for (const auto& [name, contents] : c.before) folder.WriteFile(name, contents);
      const ProcessResult killed = RunKilledAtRename(state, folder.path(), c.arguments, k, "p");
      ASSERT_EQ(killed.exitStatus, -1) << "not killed: " << killed.err;
      const Snapshot halfway = folder.Snapshot();
      // Whichever rename the kill came before, one entry is left under a temporary name.
      EXPECT_TRUE(HoldsATemporaryName(halfway));
      // No contents were lost or doubled by the stop.
      EXPECT_EQ(Contents(halfway), Contents(c.before));

      const std::string id = state.History(folder.path()).at(0)["id"];
      const ProcessResult next = state.Run(folder.path(), {"--find", "nothing", "--replace", "else"});
      // The next run warns of the interrupted run by its id.
      EXPECT_EQ(next.err,
                "tesmar: an interrupted run (" + id + ") was found in '.'; 'tesmar --undo' reverts what it did\n");
      const ProcessResult undo = state.Run(folder.path(), {"--undo"});
      EXPECT_EQ(undo.exitStatus, 0) << undo.err;
      EXPECT_EQ(undo.err, "");
      // The undo brings every entry back, the one under its temporary name included.
      EXPECT_EQ(folder.Snapshot(), c.before);
    }
  }
}

// Runs tesmar with the test's shim preloaded, which makes a file under the
// new name of its k-th rename of an entry whose name starts with from,
// just before that rename, as a program racing the run would.
ProcessResult RunRacedAtRename(const State& state, const fs::path& folder, const std::vector<std::string>& arguments,
                               int k, const std::string& from) {
  // The shim makes the file just before the k-th matching rename, as another program racing the
  // run would.
  return RunWithShim(state, folder, arguments,
                     {"TESMAR_TEST_TAKE_AT_RENAME=" + std::to_string(k), "TESMAR_TEST_KILL_RENAMES_FROM=" + from});
}

// A name taken by another program while the run goes round a cycle is never
// replaced: the rename fails, the run stops there and says where it left
// the entry.
TEST(TesmarJournalRun, ANameTakenMeanwhileStopsACycleAndNothingIsLost) {
  const CycleRun& swap = kCycleRuns[0];
  {
    // The file is made just before the first step, which moves p1-p2 to its temporary name.
    SCOPED_TRACE("the temporary name taken");
    State state;
    TempDirectory folder;
    for (const auto& [name, contents] : swap.before) folder.WriteFile(name, contents);
    const ProcessResult raced = RunRacedAtRename(state, folder.path(), swap.arguments, 1, "p");
    // The temporary name is taken, so the first rename fails and the run stops with exit 1 before
    // any other rename. There is no output line.
    EXPECT_EQ(raced.exitStatus, 1) << raced.err;
    EXPECT_EQ(raced.out, "");
    const std::regex said("tesmar: cannot rename '.*/p1-p2' to 'p1-p2\\.tesmar-[0-9a-f]{8}': File exists\n");
    EXPECT_TRUE(std::regex_search(raced.err, said)) << raced.err;
    Snapshot expected = swap.before;
    const Snapshot after = folder.Snapshot();
    for (const auto& [name, contents] : after) {
      // The racing program's file is empty, and it remains where the shim made it.
      if (name.find(".tesmar-") != std::string::npos) expected[name] = "";  // the other program's file
    }
    EXPECT_EQ(after, expected);
  }
  {
    // The file is made at p2-p1 just before the third step, which moves the temporary name there.
    SCOPED_TRACE("the new name taken before the last step");
    State state;
    TempDirectory folder;
    for (const auto& [name, contents] : swap.before) folder.WriteFile(name, contents);
    const ProcessResult raced = RunRacedAtRename(state, folder.path(), swap.arguments, 3, "p");
    EXPECT_EQ(raced.exitStatus, 1) << raced.err;
    // The second step, p2-p1 to p1-p2, was made and printed before the stop.
    EXPECT_EQ(raced.out, "renamed  p2-p1 -> p1-p2\n");
    const std::regex said(
        "tesmar: cannot rename '.*/(p1-p2\\.tesmar-[0-9a-f]{8})' to 'p2-p1': File exists\n"
        "tesmar: 'p1-p2' is now named '(p1-p2\\.tesmar-[0-9a-f]{8})': its rename to 'p2-p1' stopped between its two "
        "steps\n");
    std::smatch parts;
    ASSERT_TRUE(std::regex_search(raced.err, parts, said)) << raced.err;
    // The failed rename and the stranded entry name the same temporary name.
    EXPECT_EQ(parts[1].str(), parts[2].str());
    // p1-p2 holds the old p2-p1, the racer's file sits at p2-p1, and the old p1-p2 waits under its
    // temporary name.
    EXPECT_EQ(folder.Snapshot(), (Snapshot{{"p1-p2", "21"}, {"p2-p1", ""}, {parts[2].str(), "12"}, {"p3", "3"}}));

    // Once the other program's file is gone, --undo puts both back.
    fs::remove(folder.path() / "p2-p1");
    const ProcessResult undo = state.Run(folder.path(), {"--undo"});
    EXPECT_EQ(undo.exitStatus, 0) << undo.err;
    EXPECT_EQ(folder.Snapshot(), swap.before);
  }
}

// A stop signal between the two steps stops the run after the rename in
// progress: the entry is said under both its names, and --undo puts the
// renames made back.
TEST(TesmarJournalRun, ACycleStoppedBySignalBetweenItsStepsSaysBothNames) {
  const CycleRun& swap = kCycleRuns[0];
  State state;
  TempDirectory folder;
  for (const auto& [name, contents] : swap.before) folder.WriteFile(name, contents);
  // The shim sends SIGINT instead of SIGKILL just before the second step, so the program can stop
  // and report.
  const ProcessResult stopped =
      RunWithShim(state, folder.path(), swap.arguments,
                  {"TESMAR_TEST_KILL_AT_RENAME=2", "TESMAR_TEST_KILL_RENAMES_FROM=p",
                   "TESMAR_TEST_SIGNAL=" + std::to_string(SIGINT)});
  // 128 plus the signal's number, the usual status of a program ending on that signal.
  EXPECT_EQ(stopped.exitStatus, 128 + SIGINT) << stopped.err;
  EXPECT_EQ(stopped.out, "renamed  p2-p1 -> p1-p2\n");
  const std::regex said(
      "tesmar: 'p1-p2' is now named '(p1-p2\\.tesmar-[0-9a-f]{8})': its rename to 'p2-p1' stopped between its two "
      "steps\n"
      "tesmar: stopped by SIGINT; 1 of 2 renames were made\n");
  std::smatch parts;
  ASSERT_TRUE(std::regex_search(stopped.err, parts, said)) << stopped.err;
  // The stranded entry keeps its temporary name until the undo.
  EXPECT_EQ(folder.Snapshot(), (Snapshot{{"p1-p2", "21"}, {parts[1].str(), "12"}, {"p3", "3"}}));
  const ProcessResult undo = state.Run(folder.path(), {"--undo"});
  EXPECT_EQ(undo.exitStatus, 0) << undo.err;
  // The undo puts back both the rename made and the entry left mid-step.
  EXPECT_EQ(folder.Snapshot(), swap.before);
}

// Under --json, the entry left under its temporary name is a record.
TEST(TesmarJournalRun, AStrandedEntryOfACycleIsARecordUnderJson) {
  const CycleRun& swap = kCycleRuns[0];
  State state;
  TempDirectory folder;
  for (const auto& [name, contents] : swap.before) folder.WriteFile(name, contents);
  std::vector<std::string> arguments = swap.arguments;
  arguments.insert(arguments.begin(), "--json");
  // The same race at the third step as above, now under --json.
  const ProcessResult raced = RunRacedAtRename(state, folder.path(), arguments, 3, "p");
  EXPECT_EQ(raced.exitStatus, 1) << raced.err;
  const std::vector<nlohmann::json> records = JsonLines(raced.out);
  const auto stranded = std::find_if(records.begin(), records.end(),
                                     [](const nlohmann::json& record) { return record.value("code", "") == "stranded"; });
  ASSERT_NE(stranded, records.end()) << raced.out;
  // A stranded entry is reported as an error record with code stranded.
  EXPECT_EQ((*stranded)["status"], "error");
  // The message names the entry's old name and its temporary name.
  EXPECT_NE((*stranded)["message"].get<std::string>().find("'p1-p2' is now named 'p1-p2.tesmar-"), std::string::npos);
}

}  // namespace
