// Drives Tesmar.exe from outside, as a user would, through window messages
// only: it starts a copy of the program in a temporary folder and checks the
// dialog, a run, a failed run, the About box and the ways to end it.
//
// Usage: tesmar_dialog_driver PATH-OF-Tesmar.exe [gtest options]
//        tesmar_dialog_driver PATH-OF-Tesmar.exe --pose   (for tools/wine/screenshot.sh)
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Set once by main before any test runs, then copied into each Folder.
std::wstring g_program;  // the built Tesmar.exe, as a Windows path

// Control identifiers in the program's dialog. The tests look controls up by these ids and compare
// them against GetDlgCtrlID.
constexpr int kPrefix = 1000, kSuffix = 1001, kCaseList = 1002, kFind = 1003,
              kReplacement = 1004, kLog = 1005, kRename = 1006, kFilter = 1007,
              kReplaceInExtension = 1008;

// Polls done every 50 ms until it holds or the limit passes, then checks once more so a condition
// that became true at the deadline still counts. Returns false only on timeout.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

std::wstring ClassOf(HWND window) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  return name;
}

// Timed sends mean a hung program yields an empty string instead of hanging the test. The buffer
// has room for the terminating null, and the text is cut to the count the control reports copying.
std::wstring TextOf(HWND window) {
  DWORD_PTR length = 0;
  SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, 5000, &length);
  std::wstring text(length + 1, L'\0');
  DWORD_PTR copied = 0;
  SendMessageTimeoutW(window, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(text.data()),
                      SMTO_NORMAL, 5000, &copied);
  text.resize(copied);
  return text;
}

// Walks the siblings from the first child in z-order, which for a dialog built from a template
// follows the template's order of controls.
std::vector<HWND> ChildrenInOrder(HWND parent) {
  std::vector<HWND> children;
  for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    children.push_back(child);
  }
  return children;
}

// Visible dialog windows (class "#32770") of a process.
std::vector<HWND> DialogsOf(DWORD processId) {
  // EnumWindows passes only one LPARAM to its callback, so the process id and the result list
  // travel together through a pointer to this struct.
  struct Search {
    DWORD processId;
    std::vector<HWND> found;
  } search{processId, {}};
  EnumWindows(
      [](HWND window, LPARAM parameter) -> BOOL {
        auto& s = *reinterpret_cast<Search*>(parameter);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        // EnumWindows visits top-level windows only, so controls never match here, and hidden
        // dialogs are skipped.
        if (owner == s.processId && IsWindowVisible(window) && ClassOf(window) == L"#32770") {
          s.found.push_back(window);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// A temporary folder with the program copied into it, as users run it.
class Folder {
 public:
  Folder() {
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    // The counter plus the process id keeps folder names distinct between Folders in one run and
    // between driver processes running at the same time.
    static int count = 0;
    path_ = fs::path(base) / (L"tesmar-dialog-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(++count));
    // Clears any leftover folder of the same name, so copy_file does not find an existing
    // Tesmar.exe.
    fs::remove_all(path_);
    fs::create_directories(path_);
    fs::copy_file(g_program, path_ / L"Tesmar.exe");
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  const fs::path& Path() const { return path_; }
  void Write(const std::wstring& name, const std::string& contents) const {
    std::ofstream(path_ / name, std::ios::binary) << contents;
  }
  // name -> contents, "/" for a folder; the program's own copy left out.
  std::map<std::wstring, std::string> Snapshot() const {
    std::map<std::wstring, std::string> result;
    for (const auto& entry : fs::directory_iterator(path_)) {
      const std::wstring name = entry.path().filename().wstring();
      // Skipping the program's copy means the expected maps list only the test's own files.
      if (name == L"Tesmar.exe") continue;
      if (entry.is_directory()) {
        result[name] = "/";
      } else {
        std::ostringstream contents;
        contents << std::ifstream(entry.path(), std::ios::binary).rdbuf();
        result[name] = contents.str();
      }
    }
    return result;
  }

 private:
  fs::path path_;
};

// One process of the program, with the folder as its current directory.
class Session {
 public:
  // Starts the copied program and waits up to the WaitUntil limit for its main dialog. If either
  // step fails, dialog_ stays null, and each test asserts on that first.
  explicit Session(const Folder& folder) {
    const std::wstring program = (folder.Path() / L"Tesmar.exe").wstring();
    const std::wstring directory = folder.Path().wstring();
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    // Quoted so a temporary path with spaces stays one argument. CreateProcessW may write into
    // this buffer, which is why it is a mutable string.
    std::wstring commandLine = L"\"" + program + L"\"";
    started_ = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                              nullptr, directory.c_str(), &startup, &process_);
    if (!started_) return;
    WaitUntil([&] {
      for (HWND window : DialogsOf(process_.dwProcessId)) {
        // The dialog with no owner is the main one; owned dialogs are message boxes or the About
        // box.
        if (GetWindow(window, GW_OWNER) == nullptr) dialog_ = window;
      }
      return dialog_ != nullptr;
    });
  }
  ~Session() {
    if (!started_) return;
    // A process still running at the end of a test is terminated and given five seconds to go
    // before its handles are closed.
    if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) {
      TerminateProcess(process_.hProcess, 1);
      WaitForSingleObject(process_.hProcess, 5000);
    }
    CloseHandle(process_.hThread);
    CloseHandle(process_.hProcess);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  HWND Dialog() const { return dialog_; }
  HWND Control(int id) const { return GetDlgItem(dialog_, id); }

  // Returns once the program has taken every message sent so far.
  void Settle() const {
    DWORD_PTR ignored;
    // The 15-second timeout means a stuck program delays the test but does not hang it.
    SendMessageTimeoutW(dialog_, WM_NULL, 0, 0, SMTO_NORMAL, 15000, &ignored);
  }
  bool Ended(std::chrono::milliseconds limit = 10s) const {
    // Waits up to limit for the process handle to be signalled. With 0ms it only checks whether
    // the program is still running.
    return WaitForSingleObject(process_.hProcess, static_cast<DWORD>(limit.count())) ==
           WAIT_OBJECT_0;
  }
  // A visible dialog window of the program owned by the main dialog.
  HWND OwnedDialog() const {
    for (HWND window : DialogsOf(process_.dwProcessId)) {
      if (GetWindow(window, GW_OWNER) == dialog_) return window;
    }
    return nullptr;
  }
  HWND WaitForOwnedDialog() const {
    HWND found = nullptr;
    // The assignment inside the condition keeps the window seen on the last poll. The result is
    // null once the WaitUntil limit passes.
    WaitUntil([&] { return (found = OwnedDialog()) != nullptr; });
    return found;
  }
  void SetText(int id, const wchar_t* text) const {
    // Sent, so the new text is in place when this returns.
    SendMessageW(Control(id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
  }
  // Sent: returns when the run has ended. A sent message is taken before
  // posted ones, so waiting on a posted click would race.
  void ClickRename() const {
    DWORD_PTR ignored;
    SendMessageTimeoutW(Control(kRename), BM_CLICK, 0, 0, SMTO_NORMAL, 15000, &ignored);
  }
  // Posted: a run that shows a message box waits for us to close it.
  void PostClickRename() const { PostMessageW(Control(kRename), BM_CLICK, 0, 0); }
  void PressKey(HWND window, WPARAM key) const {
    // Posted, not sent, so the keys pass through the program's message loop, where dialog keyboard
    // handling happens. The key-up lParam sets the previous-state and transition bits, as a real
    // release does.
    PostMessageW(window, WM_KEYDOWN, key, 1);
    PostMessageW(window, WM_KEYUP, key, 0xC0000001);
  }
  HWND Focus() const {
    GUITHREADINFO info{};
    info.cbSize = sizeof(info);
    // The focused window belongs to the program's thread, so it is read through GetGUIThreadInfo
    // for that thread.
    GetGUIThreadInfo(GetWindowThreadProcessId(dialog_, nullptr), &info);
    return info.hwndFocus;
  }

 private:
  bool started_ = false;
  PROCESS_INFORMATION process_{};
  HWND dialog_ = nullptr;
};

std::wstring LogLine(const std::wstring& oldName, const std::wstring& newName) {
  // The exact line the log holds for one rename, including its CR LF ending.
  return L"成功->  " + oldName + L" 改名为：" + newName + L"\r\n";
}

// Splits at CR LF and keeps the terminator on each line, so lines compare equal to LogLine output.
// A last piece without CR LF is kept as it is. For example, "a\r\nb" gives "a\r\n" and "b". The
// multiset ignores the order in which renames happened.
std::multiset<std::wstring> LinesOf(const std::wstring& text) {
  std::multiset<std::wstring> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find(L"\r\n", at);
    if (end == std::wstring::npos) {
      lines.insert(text.substr(at));
      break;
    }
    lines.insert(text.substr(at, end + 2 - at));
    at = end + 2;
  }
  return lines;
}

// id is -1 for the static controls. x, y, width and height are in dialog template units, which the
// layout test converts to pixels.
struct ExpectedControl {
  int id;
  const wchar_t* className;
  const wchar_t* text;  // nullptr: not checked
  int x, y, width, height;
  bool tabStop;
};

// Listed in window order. The layout test matches entries to children by index, so reordering
// entries breaks it.
const ExpectedControl kMainControls[] = {
    {-1, L"Static", L"把本工具复制到要操作的文件夹里（只对当前文件夹操作）运行。", 7, 7, 200, 8, false},
    {kPrefix, L"Edit", L"", 51, 39, 52, 14, true},
    {-1, L"Static", L"文件名前加：", 7, 41, 42, 8, false},
    {-1, L"Static", L"文件名后加：", 112, 42, 42, 8, false},
    {kSuffix, L"Edit", L"", 159, 40, 54, 14, true},
    {-1, L"Static",
     L"解释：如 1024x768.jpg 文件名前加结果：*1024x768.jpg；文件名后加结果：1024x768*.jpg", 7, 57,
     288, 8, false},
    {kCaseList, L"ComboBox", nullptr, 221, 41, 83, 30, true},
    {-1, L"Static", L"要替换字符：", 7, 23, 42, 8, false},
    {kFind, L"Edit", L"", 51, 21, 52, 14, true},
    {-1, L"Static", L"替换后字符：", 112, 24, 42, 8, false},
    {kReplacement, L"Edit", L"", 159, 22, 54, 14, true},
    {-1, L"Static", L"仅限扩展名：", 222, 25, 42, 8, false},
    {-1, L"Static", L"扩展名变小写：.JPG变为.jpg；扩展名变大写：.jpg变为.JPG", 7, 71, 183, 8, false},
    {-1, L"Static", L"文件名变小写：文件名所有字母变小写；文件名变大写：文件名所有字母变大写", 7, 84,
     241, 8, false},
    {kLog, L"Edit", L"", 7, 125, 306, 68, true},
    {-1, L"Static", L"操作列表：", 273, 110, 35, 8, false},
    {kRename, L"Button", L"修改文件名", 263, 81, 50, 14, true},
    {-1, L"Static", L"操作后请刷新当前文件夹，即可看到操作后的结果！", 154, 98, 159, 8, false},
    {kFilter, L"Edit", L"", 264, 23, 40, 14, true},
    {-1, L"Static", L"仅限扩展名：如果输入.jpg则只对.jpg的文件操作。", 7, 98, 155, 8, false},
    {kReplaceInExtension, L"Button", L"包含扩展名替换！", 252, 7, 61, 10, true},
};

// The combo box entries in index order. Indexes 2 and 3 are the choices picked by the run test and
// by Pose.
const wchar_t* const kCaseTexts[] = {L"没有其他操作", L"扩展名变小写", L"扩展名变大写",
                                     L"文件名变小写", L"文件名变大写"};

RECT ClientRectOf(HWND control, HWND dialog) {
  RECT rect;
  GetWindowRect(control, &rect);
  // A RECT is two POINTs, so one call maps both corners from screen coordinates to the dialog's
  // client coordinates.
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

// Compares doubled centres (sums of opposite edges) to avoid halving. A tolerance of 2 allows
// about one pixel of offset. Example: edges 100 and 300 against 98 and 300 give sums 400 and 398,
// which still counts as centred.
bool CentredOver(HWND window, const RECT& area) {
  RECT rect;
  GetWindowRect(window, &rect);
  return std::abs((rect.left + rect.right) - (area.left + area.right)) <= 2 &&
         std::abs((rect.top + rect.bottom) - (area.top + area.bottom)) <= 2;
}

TEST(MainDialog, ControlsInTemplateOrderWithTextsAndPlacement) {
  Folder folder;
  Session session(folder);
  ASSERT_NE(session.Dialog(), nullptr);
  EXPECT_EQ(TextOf(session.Dialog()), L"PelvanoV1.01 Corbesk(corbesk.example)");
  RECT work;
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  EXPECT_TRUE(CentredOver(session.Dialog(), work)) << "the dialog opens centred on the screen";
  // WS_EX_APPWINDOW gives the dialog a taskbar button.
  EXPECT_TRUE(GetWindowLongW(session.Dialog(), GWL_EXSTYLE) & WS_EX_APPWINDOW);

  const std::vector<HWND> controls = ChildrenInOrder(session.Dialog());
  ASSERT_EQ(controls.size(), std::size(kMainControls));
  // Dialog units, from the first control: 8 units of height are one
  // vertical base unit, 200 of width fifty horizontal ones.
  const RECT first = ClientRectOf(controls[0], session.Dialog());
  const int baseY = first.bottom - first.top;
  // Adding 25 rounds to the nearest whole number. Example: a first static 300 pixels wide gives
  // (300+25)/50 = 6 pixels per 4 horizontal template units.
  const int baseX = (first.right - first.left + 25) / 50;
  for (std::size_t i = 0; i < controls.size(); ++i) {
    const ExpectedControl& want = kMainControls[i];
    HWND control = controls[i];
    SCOPED_TRACE("control " + std::to_string(i + 1));
    // A template id of -1 comes back as the 16-bit value 0xFFFF. The cast through short turns it
    // back into -1 to match the table.
    EXPECT_EQ(static_cast<int>(static_cast<short>(GetDlgCtrlID(control))), want.id);
    EXPECT_EQ(ClassOf(control), want.className);
    if (want.text) EXPECT_EQ(TextOf(control), want.text);
    const LONG style = GetWindowLongW(control, GWL_STYLE);
    EXPECT_EQ((style & WS_TABSTOP) != 0, want.tabStop);
    EXPECT_TRUE(style & WS_VISIBLE);
    const RECT at = ClientRectOf(control, session.Dialog());
    // With baseX 6, x = 7 becomes MulDiv(7, 6, 4) = 11 pixels, since 10.5 rounds up. The tolerance
    // of 1 absorbs such rounding.
    EXPECT_NEAR(at.left, MulDiv(want.x, baseX, 4), 1);
    EXPECT_NEAR(at.top, MulDiv(want.y, baseY, 8), 1);
    EXPECT_NEAR(at.right - at.left, MulDiv(want.width, baseX, 4), 1);
    // A drop-down list's window is its closed height, not the template's.
    if (want.id != kCaseList) EXPECT_NEAR(at.bottom - at.top, MulDiv(want.height, baseY, 8), 1);
  }
  // Resizing by the sizing border moves no control.
  std::vector<RECT> before;
  // Positions are recorded before the resize so each control can be compared with itself
  // afterwards.
  for (HWND control : controls) before.push_back(ClientRectOf(control, session.Dialog()));
  RECT window;
  GetWindowRect(session.Dialog(), &window);
  SetWindowPos(session.Dialog(), nullptr, 0, 0, window.right - window.left + 120,
               window.bottom - window.top + 80, SWP_NOMOVE | SWP_NOZORDER);
  // Lets the program handle the sizing messages before positions are read again.
  session.Settle();
  for (std::size_t i = 0; i < controls.size(); ++i) {
    const RECT after = ClientRectOf(controls[i], session.Dialog());
    EXPECT_TRUE(EqualRect(&after, &before[i])) << "control " << i + 1 << " moved";
  }

  const LONG logStyle = GetWindowLongW(session.Control(kLog), GWL_STYLE);
  EXPECT_EQ(logStyle & (ES_MULTILINE | ES_READONLY | ES_AUTOHSCROLL | WS_VSCROLL),
            ES_MULTILINE | ES_READONLY | ES_AUTOHSCROLL | WS_VSCROLL);
  // The low two style bits hold the combo box kind. CBS_DROPDOWNLIST is a list with no edit field.
  EXPECT_EQ(GetWindowLongW(session.Control(kCaseList), GWL_STYLE) & 3, CBS_DROPDOWNLIST);
  // The low four style bits hold the button type.
  EXPECT_EQ(GetWindowLongW(session.Control(kReplaceInExtension), GWL_STYLE) & 0xF,
            BS_AUTOCHECKBOX);
}

TEST(MainDialog, CaseListTabOrderAndFirstFocus) {
  Folder folder;
  Session session(folder);
  ASSERT_NE(session.Dialog(), nullptr);
  HWND list = session.Control(kCaseList);
  ASSERT_EQ(SendMessageW(list, CB_GETCOUNT, 0, 0), 5);
  for (int i = 0; i < 5; ++i) {
    wchar_t text[64] = {};
    SendMessageW(list, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
    EXPECT_STREQ(text, kCaseTexts[i]) << "position " << i;
  }
  EXPECT_EQ(SendMessageW(list, CB_GETCURSEL, 0, 0), 0);
  EXPECT_EQ(SendMessageW(session.Control(kReplaceInExtension), BM_GETCHECK, 0, 0), BST_UNCHECKED);
  // The first tab stop has focus when the dialog opens.
  EXPECT_EQ(session.Focus(), session.Control(kPrefix));

  const int order[] = {kPrefix, kSuffix, kCaseList, kFind, kReplacement,
                       kLog,    kRename, kFilter,   kReplaceInExtension};
  for (std::size_t i = 0; i < std::size(order); ++i) {
    // Tab order wraps around, so the last control's next is the first. The size is added before
    // subtracting 1 so the unsigned index for the previous control never drops below zero.
    const int next = order[(i + 1) % std::size(order)];
    const int previous = order[(i + std::size(order) - 1) % std::size(order)];
    HWND from = session.Control(order[i]);
    EXPECT_EQ(GetDlgCtrlID(GetNextDlgTabItem(session.Dialog(), from, FALSE)), next);
    EXPECT_EQ(GetDlgCtrlID(GetNextDlgTabItem(session.Dialog(), from, TRUE)), previous);
  }
}

TEST(MainDialog, ARunRenamesTheFolderAndWritesTheLog) {
  Folder folder;
  folder.Write(L"a.txt", "A");
  folder.Write(L"photo.JPG", "P");
  folder.Write(L"ab", "short");
  fs::create_directory(folder.Path() / L"my.folder");
  fs::create_directory(folder.Path() / L"plain");
  Session session(folder);
  ASSERT_NE(session.Dialog(), nullptr);

  session.SetText(kPrefix, L" new_ ");  // trimmed before use
  session.SetText(kFind, L"o");
  session.SetText(kReplacement, L"0");
  SendMessageW(session.Control(kCaseList), CB_SETCURSEL, 2, 0);  // extension to upper case
  SendMessageW(session.Control(kReplaceInExtension), BM_SETCHECK, BST_CHECKED, 0);
  // A sent click, so the run is over when this returns and the folder can be checked at once.
  session.ClickRename();

  EXPECT_EQ(session.OwnedDialog(), nullptr) << "no message box expected";
  // Entries without a dot, files or folders, keep their names. The others get the trimmed prefix,
  // have o replaced inside the extension too because the check box is set, and get an upper-case
  // extension.
  EXPECT_EQ(folder.Snapshot(), (std::map<std::wstring, std::string>{
                                   {L"ab", "short"},
                                   {L"new_a.TXT", "A"},
                                   {L"new_ph0t0.JPG", "P"},
                                   {L"new_my.F0LDER", "/"},
                                   {L"plain", "/"}}));
  // LinesOf makes the comparison independent of the order the listing gave the entries.
  EXPECT_EQ(LinesOf(TextOf(session.Control(kLog))),
            (std::multiset<std::wstring>{LogLine(L"a.txt", L"new_a.TXT"),
                                         LogLine(L"photo.JPG", L"new_ph0t0.JPG"),
                                         LogLine(L"my.folder", L"new_my.F0LDER")}));
  EXPECT_TRUE(fs::exists(folder.Path() / L"Tesmar.exe")) << "the program's own file is left";

  // The controls keep their contents; a second run works on the new names.
  EXPECT_EQ(TextOf(session.Control(kPrefix)), L" new_ ");
  session.SetText(kFind, L"");
  SendMessageW(session.Control(kCaseList), CB_SETCURSEL, 0, 0);
  // The padded filter still matches new_a.TXT, so only that file gets a second prefix.
  session.SetText(kFilter, L" .TXT ");
  session.ClickRename();
  EXPECT_EQ(TextOf(session.Control(kLog)), LogLine(L"new_a.TXT", L"new_new_a.TXT"));

  // Nothing left to do: the nothing-done sentence.
  session.SetText(kPrefix, L"");
  session.ClickRename();
  // With no input at all, the log holds a single sentence instead of rename lines.
  EXPECT_EQ(TextOf(session.Control(kLog)), L"本次执行没有任何操作！");
}

// The parts of a message box: its text and whether it shows an icon.
struct MessageBoxParts {
  std::wstring caption;
  std::wstring text;
  bool hasIcon = false;
  LONG exStyle = 0;
};

// The caption comes from the box itself and the text from the last non-empty static that is not an
// icon. An icon static sets hasIcon only if it holds an icon handle.
MessageBoxParts ReadMessageBox(HWND box) {
  MessageBoxParts parts;
  parts.caption = TextOf(box);
  parts.exStyle = GetWindowLongW(box, GWL_EXSTYLE);
  for (HWND child : ChildrenInOrder(box)) {
    if (ClassOf(child) != L"Static") continue;
    if ((GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
      parts.hasIcon = SendMessageW(child, STM_GETICON, 0, 0) != 0;
    } else if (!TextOf(child).empty()) {
      parts.text = TextOf(child);
    }
  }
  return parts;
}

TEST(MainDialog, ATakenNameShowsTheMessageAndThenTheEarlierRenames) {
  Folder folder;
  folder.Write(L"a.txt", "A");
  folder.Write(L"b.txt", "B");
  folder.Write(L"c.txt", "C");
  folder.Write(L"x_b.txt", "taken");
  Session session(folder);
  ASSERT_NE(session.Dialog(), nullptr);
  session.SetText(kPrefix, L"x_");
  // Posted so this thread stays free to find, read and close the box while the run waits on it.
  session.PostClickRename();

  HWND box = session.WaitForOwnedDialog();
  ASSERT_NE(box, nullptr) << "message box expected";
  // While the message is up the log box is still empty.
  EXPECT_EQ(TextOf(session.Control(kLog)), L"");
  wchar_t directory[MAX_PATH];
  // The message shows the folder's full path, so the path is expanded the same way to build the
  // expected text.
  GetFullPathNameW(folder.Path().wstring().c_str(), MAX_PATH, directory, nullptr);
  const MessageBoxParts parts = ReadMessageBox(box);
  EXPECT_EQ(parts.caption, L"Tesmar");
  EXPECT_EQ(parts.text, std::wstring(L"拒绝访问 ") + directory + L"\\b.txt。");
  EXPECT_TRUE(parts.hasIcon);
  // A WM_COMMAND with IDOK closes the box as its OK button would.
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  ASSERT_TRUE(WaitUntil([&] { return !IsWindow(box); }));
  // Waits until the program has finished the rest of the run before the folder is read.
  session.Settle();

  // The run stopped at b.txt: whatever the listing gave before it is done
  // and logged, nothing after it, and no entry was replaced.
  const auto snapshot = folder.Snapshot();
  EXPECT_EQ(snapshot.at(L"x_b.txt"), "taken");
  EXPECT_EQ(snapshot.at(L"b.txt"), "B");
  std::multiset<std::wstring> expected;
  // The listing order is not fixed, so a.txt and c.txt are each expected in the log only if their
  // renamed copy exists.
  for (const wchar_t* name : {L"a.txt", L"c.txt"}) {
    if (snapshot.count(std::wstring(L"x_") + name)) {
      expected.insert(LogLine(name, std::wstring(L"x_") + name));
    }
  }
  // Four entries either way: a.txt or x_a.txt, b.txt, c.txt or x_c.txt, and x_b.txt. This shows
  // nothing was lost or added.
  EXPECT_EQ(snapshot.size(), 4u);
  EXPECT_EQ(LinesOf(TextOf(session.Control(kLog))), expected);
  // The dialog goes on with its inputs.
  EXPECT_TRUE(IsWindowEnabled(session.Dialog()));
  EXPECT_EQ(TextOf(session.Control(kPrefix)), L"x_");
}

TEST(MainDialog, TheAboutBoxFromTheSystemCommand) {
  Folder folder;
  Session session(folder);
  ASSERT_NE(session.Dialog(), nullptr);
  session.SetText(kSuffix, L"kept");

  // The four low bits and the high half of the command do not count.
  struct Case {
    WPARAM command;
    const char* closeBy;
  };
  // 0xABCD001F masked to its bits 4 to 15 is 0x0010, the same command as the plain 0x10.
  const Case cases[] = {{0x10, "OK button"}, {0xABCD001F, "Esc"}, {0x0010, "close command"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.closeBy);
    PostMessageW(session.Dialog(), WM_SYSCOMMAND, c.command, 0);
    HWND about = session.WaitForOwnedDialog();
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(TextOf(about), L"关于 Tesmar");
    // The About box is modal, so the main dialog stays disabled while it is up.
    EXPECT_FALSE(IsWindowEnabled(session.Dialog()));
    RECT main;
    GetWindowRect(session.Dialog(), &main);
    EXPECT_TRUE(CentredOver(about, main)) << "the About box opens centred over the dialog";
    std::vector<std::wstring> texts;
    for (HWND child : ChildrenInOrder(about)) texts.push_back(TextOf(child));
    ASSERT_EQ(texts.size(), 5u);
    EXPECT_EQ(texts[1], L"Pelvano1.01 版");
    EXPECT_FALSE(texts[2].empty());
    EXPECT_EQ(texts[3], L"确定");
    EXPECT_EQ(texts[4], L"corbesk.example");
    EXPECT_NE(SendMessageW(ChildrenInOrder(about)[0], STM_GETICON, 0, 0), 0);

    if (std::string(c.closeBy) == "OK button") {
      PostMessageW(GetDlgItem(about, IDOK), BM_CLICK, 0, 0);
    } else if (std::string(c.closeBy) == "Esc") {
      // Esc goes to the About box's OK button, so the About box's own dialog handling takes it.
      session.PressKey(GetDlgItem(about, IDOK), VK_ESCAPE);
    } else {
      PostMessageW(about, WM_SYSCOMMAND, SC_CLOSE, 0);
    }
    ASSERT_TRUE(WaitUntil([&] { return !IsWindow(about); }));
    // Lets the main dialog be enabled again before the checks.
    session.Settle();
    EXPECT_TRUE(IsWindowEnabled(session.Dialog()));
    EXPECT_EQ(TextOf(session.Control(kSuffix)), L"kept");
  }

  // Another system command that the dialog does not know opens nothing.
  SendMessageW(session.Dialog(), WM_SYSCOMMAND, 0x0020, 0);
  EXPECT_EQ(session.OwnedDialog(), nullptr);
}

TEST(MainDialog, EnterEscAndCloseEachEndTheProgramWithoutARun) {
  struct Case {
    const char* name;
    std::function<void(const Session&)> act;
  };
  const Case cases[] = {
      {"Enter in the prefix box",
       [](const Session& s) { s.PressKey(s.Control(kPrefix), VK_RETURN); }},
      {"Enter on the check box",
       [](const Session& s) {
         // WM_NEXTDLGCTL with TRUE in lParam moves focus to the given control, as tabbing to it
         // would, so Enter arrives while the check box has focus.
         PostMessageW(s.Dialog(), WM_NEXTDLGCTL,
                      reinterpret_cast<WPARAM>(s.Control(kReplaceInExtension)), TRUE);
         s.PressKey(s.Control(kReplaceInExtension), VK_RETURN);
       }},
      {"Esc in the find box", [](const Session& s) { s.PressKey(s.Control(kFind), VK_ESCAPE); }},
      {"the close command",
       [](const Session& s) { PostMessageW(s.Dialog(), WM_SYSCOMMAND, SC_CLOSE, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh folder and process, because each case ends the program.
    Folder folder;
    folder.Write(L"a.txt", "A");
    Session session(folder);
    ASSERT_NE(session.Dialog(), nullptr);
    session.SetText(kPrefix, L"x_");
    c.act(session);
    EXPECT_TRUE(session.Ended());
    // Ending the program this way performs no rename, so the folder is unchanged.
    EXPECT_EQ(folder.Snapshot(), (std::map<std::wstring, std::string>{{L"a.txt", "A"}}));
  }
}

TEST(MainDialog, EnterOnTheRenameButtonStartsARun) {
  Folder folder;
  folder.Write(L"a.txt", "A");
  Session session(folder);
  ASSERT_NE(session.Dialog(), nullptr);
  session.SetText(kPrefix, L"x_");
  // Moves focus to the rename button, so Enter is taken as a press of that button.
  PostMessageW(session.Dialog(), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(session.Control(kRename)),
               TRUE);
  session.PressKey(session.Control(kRename), VK_RETURN);
  // The keys are posted, so the test polls the log instead of relying on Settle.
  EXPECT_TRUE(WaitUntil([&] { return !TextOf(session.Control(kLog)).empty(); }));
  // Enter on the button starts a run instead of ending the program.
  EXPECT_FALSE(session.Ended(0ms));
  EXPECT_EQ(TextOf(session.Control(kLog)), LogLine(L"a.txt", L"x_a.txt"));
}

// Leaves the dialog up after a sample run, for a screenshot: prints the
// dialog's screen rectangle, then waits.
int Pose() {
  Folder folder;
  for (const wchar_t* name : {L"IMG_0001.JPG", L"IMG_0002.JPG", L"Report.PDF", L"notes.txt"}) {
    folder.Write(name, "sample");
  }
  Session session(folder);
  if (session.Dialog() == nullptr) return 1;
  session.SetText(kPrefix, L"2026_");
  session.SetText(kFind, L"IMG_");
  SendMessageW(session.Control(kCaseList), CB_SETCURSEL, 3, 0);
  session.ClickRename();
  RECT rect;
  GetWindowRect(session.Dialog(), &rect);
  // Printed as WIDTHxHEIGHT+LEFT+TOP and flushed at once, so the screenshot script can read it
  // while the process sleeps.
  printf("%ldx%ld+%ld+%ld\n", rect.right - rect.left, rect.bottom - rect.top, rect.left, rect.top);
  fflush(stdout);
  // Keeps the dialog on screen for 15 seconds. After that, the Session destructor terminates the
  // program and the Folder is removed.
  Sleep(15000);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // InitGoogleTest removes the gtest options it knows from argv, so argv[1] is the program path
  // whatever options came with it.
  testing::InitGoogleTest(&argc, argv);
  if (argc < 2) {
    fprintf(stderr, "usage: tesmar_dialog_driver PATH-OF-Tesmar.exe\n");
    return 2;
  }
  std::string path = argv[1];
  // A Unix path from the build reaches Windows through drive Z:.
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  // Example: /tmp/b/Tesmar.exe becomes Z:\tmp\b\Tesmar.exe.
  std::replace(path.begin(), path.end(), '/', '\\');
  // Each byte becomes one wide character.
  g_program = std::wstring(path.begin(), path.end());
  // --pose is recognised only directly after the path, and it replaces the test run.
  if (argc > 2 && std::string(argv[2]) == "--pose") return Pose();
  return RUN_ALL_TESTS();
}
