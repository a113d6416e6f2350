// What only the process itself can see: the dialog classes linked into this
// test program, which runs the main dialog itself.
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include "resource.h"
#include "tesmar/ui/application.h"
#include "tesmar/ui/dialog.h"
#include "tesmar_app.h"
#include "tesmar_dialog.h"

namespace {

using tesmar::ui::Application;
using tesmar::ui::Bind;
using tesmar::ui::MessageEntry;
using tesmar::ui::MessageMap;

// A command number that none of ProbeDialog's own entries lists but TestApp's map does, so sending
// it to the dialog shows whether an unhandled command travels on to the application.
constexpr UINT kRoutedCommand = 40003;
bool g_routedToApplication = false;
int g_helpRequests = 0;
// Stays 1, a failing exit status, unless RUN_ALL_TESTS runs and returns its own result.
int g_testResult = 1;

// The application object of this program: the program's own class, with one
// more command, and the tests as its whole life.
class TestApp : public CTesmarApp {
 public:
  // Own entries come first and chain to CTesmarApp's map, and FindEntry takes the first match
  // along the chain, so the help entry here wins over any the base map holds; the static locals
  // are built once, on the first call.
  const MessageMap* GetMessageMap() const override {
    static const MessageEntry entries[] = {
        {WM_COMMAND, 0, kRoutedCommand, kRoutedCommand, Bind<&TestApp::OnRouted>},
        // Ahead of the default help handler, which would start the help engine.
        {WM_COMMAND, 0, tesmar::ui::kHelpCommand, tesmar::ui::kHelpCommand,
         Bind<&TestApp::OnHelpRequest>},
    };
    static const MessageMap map = tesmar::ui::MakeMessageMap(CTesmarApp::GetMessageMap(), entries);
    return &map;
  }
  // Calls Application::InitInstance directly for its restart step, then runs every test; the names
  // are already derived by then, which the Name and HelpFilePath checks rely on; returning false
  // makes Run skip its message loop, so the process ends when the tests do.
  bool InitInstance() override {
    Application::InitInstance();
    g_testResult = RUN_ALL_TESTS();
    return false;
  }
  void OnRouted() { g_routedToApplication = true; }
  void OnHelpRequest() { ++g_helpRequests; }
} theApp;

// The main dialog, which runs a check once it is up and then ends.
class ProbeDialog : public CTesmarDlg {
 public:
  // The probe is kept until the WM_APP posted at start-up arrives, then runs once.
  explicit ProbeDialog(std::function<void(ProbeDialog&)> probe) : probe_(std::move(probe)) {}
  const MessageMap* GetMessageMap() const override {
    static const MessageEntry entries[] = {
        {WM_COMMAND, 0, 40001, 40001, Bind<&ProbeDialog::ThrowFileError>},
        {WM_COMMAND, 0, 40002, 40002, Bind<&ProbeDialog::ThrowOutOfMemory>},
        {WM_COMMAND, 0, 40004, 40004, Bind<&ProbeDialog::ThrowRuntimeError>},
        {WM_COMMAND, 0, 40005, 40005, Bind<&ProbeDialog::ThrowNonStandard>},
    };
    static const MessageMap map = tesmar::ui::MakeMessageMap(CTesmarDlg::GetMessageMap(), entries);
    return &map;
  }
  // The kind chosen here decides the text the failure test expects: the AccessDenied text followed
  // by this path.
  void ThrowFileError() {
    throw tesmar::ui::FileError{{183, tesmar::FailureKind::AccessDenied}, u"C:\\d\\a.txt"};
  }
  void ThrowOutOfMemory() { throw std::bad_alloc(); }
  // Neither a file error nor exhausted memory: a fault of some other kind.
  void ThrowRuntimeError() { throw std::runtime_error("unexpected"); }
  // An int derives from no exception class, so it can only reach the catch (...) branch of
  // ReportCurrentException and the unknown-failure box.
  void ThrowNonStandard() { throw 42; }

 protected:
  BOOL OnInitDialog() override {
    const BOOL result = CTesmarDlg::OnInitDialog();
    // Posted rather than handled at once, so the probe runs only after OnInitDialog has returned
    // and the modal loop is taking messages.
    PostMessageW(Window(), WM_APP, 0, 0);
    return result;
  }
  // WM_APP runs the probe and ends with IDCANCEL, the value RunProbe asserts; every other message
  // goes to CTesmarDlg unchanged.
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override {
    if (message != WM_APP) return CTesmarDlg::OnMessage(message, wParam, lParam, result);
    probe_(*this);
    EndDialog(IDCANCEL);
    return true;
  }

 private:
  std::function<void(ProbeDialog&)> probe_;
};

void DropQuitRequests() {
  MSG quit;
  // Removes every pending WM_QUIT, not just one, so no leftover request can end the next modal
  // loop early.
  while (PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
  }
}

// Each run ends the main window, which asks the thread to quit; the next run
// starts without that request, as a process's one run does.
void RunProbe(std::function<void(ProbeDialog&)> probe) {
  DropQuitRequests();
  ProbeDialog dialog(std::move(probe));
  // Made the main window before it runs; the ending test expects MainWindow to be nullptr again
  // after DoModal returns.
  theApp.SetMainWindow(&dialog);
  // IDCANCEL means the dialog ended through the probe path; DoModal's -1 (no window created) or
  // any other result fails here.
  ASSERT_EQ(dialog.DoModal(), IDCANCEL);
}

std::wstring MenuText(HMENU menu, int position) {
  // Zeroed first, so the result is empty when nothing is written; texts longer than 127 characters
  // come back cut short.
  wchar_t text[128] = {};
  GetMenuStringW(menu, position, text, 128, MF_BYPOSITION);
  return text;
}

TEST(MinimizedPaint, IconCentredWithHalvesTruncatedTowardZero) {
  struct Case {
    RECT client;
    int cx, cy;
    LONG x, y;
  };
  // Expected values follow (size - icon + 1) / 2 with C++ truncation, e.g. width 36: (36 - 32 + 1)
  // / 2 = 5 / 2 = 2, and height 28 with a 16 icon: 13 / 2 = 6; the third case moves the same 36 by
  // 37 client and gets the same answer, so only the size counts.
  const Case cases[] = {
      {{0, 0, 0, 0}, 32, 32, -15, -15},  // (0 - 32 + 1) / 2 is -15, not -16
      {{0, 0, 36, 37}, 32, 32, 2, 3},
      {{10, 20, 46, 57}, 32, 32, 2, 3},
      {{0, 0, 160, 28}, 16, 16, 72, 6},
  };
  for (const Case& c : cases) {
    const POINT at = MinimizedIconPosition(c.client, c.cx, c.cy);
    EXPECT_EQ(at.x, c.x);
    EXPECT_EQ(at.y, c.y);
  }
}

TEST(SystemMenu, AboutEntryOnlyWithAText) {
  HMENU menu = CreatePopupMenu();
  AppendMenuW(menu, MF_STRING, 0xF060, L"Close");
  AppendAboutEntry(menu, L"");
  EXPECT_EQ(GetMenuItemCount(menu), 1) << "no separator for an empty text";
  AppendAboutEntry(nullptr, L"x");  // no menu: nothing, no failure
  AppendAboutEntry(menu, L"关于 Tesmar(&A)...");
  // Three items: the existing Close entry, then the separator and the About entry added for the
  // non-empty text.
  ASSERT_EQ(GetMenuItemCount(menu), 3);
  EXPECT_TRUE(GetMenuState(menu, 1, MF_BYPOSITION) & MF_SEPARATOR);
  EXPECT_EQ(GetMenuItemID(menu, 2), static_cast<UINT>(IDM_ABOUTBOX));
  EXPECT_EQ(MenuText(menu, 2), L"关于 Tesmar(&A)...");
  DestroyMenu(menu);
}

TEST(Names, FromTheProgramPath) {
  struct Case {
    const wchar_t* path;
    const wchar_t* name;
    const wchar_t* help;
  };
  // The second case has its dot in a folder name, so nothing is cut and ".HLP" is simply appended;
  // the third drops only the last dot's part.
  const Case cases[] = {
      {L"C:\\tools\\Tesmar.exe", L"Tesmar", L"C:\\tools\\Tesmar.HLP"},
      {L"C:\\my.tools\\Tesmar", L"Tesmar", L"C:\\my.tools\\Tesmar.HLP"},
      {L"C:\\tools\\a.b.exe", L"a.b", L"C:\\tools\\a.b.HLP"},
      {L"Tesmar.exe", L"Tesmar", L"Tesmar.HLP"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tesmar::ui::ApplicationNameFromPath(c.path), c.name);
    EXPECT_EQ(tesmar::ui::HelpFilePathFromPath(c.path), c.help);
  }
  // Matches this test program's file name without extension, derived before the tests started.
  EXPECT_EQ(theApp.Name(), L"tesmar_dialog_tests");
}

TEST(MessageMaps, OwnEntriesFirstThenTheBaseChain) {
  // The Help command is not the dialog's: it reaches the application's map.
  ProbeDialog dialog([](ProbeDialog&) {});
  const MessageMap* dialogMap = dialog.GetMessageMap();
  EXPECT_EQ(tesmar::ui::FindEntry(dialogMap, WM_COMMAND, MAKEWPARAM(tesmar::ui::kHelpCommand, 0)),
            nullptr);
  EXPECT_NE(tesmar::ui::FindEntry(theApp.GetMessageMap(), WM_COMMAND,
                                  MAKEWPARAM(tesmar::ui::kHelpCommand, 0)),
            nullptr);
  // The rename button: its click only, not another notification or number.
  EXPECT_NE(tesmar::ui::FindEntry(dialogMap, WM_COMMAND, MAKEWPARAM(IDC_RENAME, BN_CLICKED)),
            nullptr);
  // Same control, another notification code: the rename entry matches only BN_CLICKED.
  EXPECT_EQ(tesmar::ui::FindEntry(dialogMap, WM_COMMAND, MAKEWPARAM(IDC_RENAME, BN_SETFOCUS)),
            nullptr);
  EXPECT_EQ(tesmar::ui::FindEntry(dialogMap, WM_COMMAND, MAKEWPARAM(IDC_LOG, BN_CLICKED)), nullptr);
  // OK and Cancel come from the base dialog's map.
  EXPECT_NE(tesmar::ui::FindEntry(dialogMap, WM_COMMAND, MAKEWPARAM(IDOK, 0)), nullptr);
  EXPECT_NE(tesmar::ui::FindEntry(dialogMap, WM_SYSCOMMAND, 0xF060), nullptr);
}

TEST(MainDialog, SystemMenuIconsAndDragIcon) {
  RunProbe([](ProbeDialog& dialog) {
    HWND window = dialog.Window();
    HMENU menu = GetSystemMenu(window, FALSE);
    ASSERT_NE(menu, nullptr);
    const int count = GetMenuItemCount(menu);
    ASSERT_GE(count, 2);
    // The About entry must be the last item of the system menu, with a separator just before it.
    EXPECT_TRUE(GetMenuState(menu, count - 2, MF_BYPOSITION) & MF_SEPARATOR);
    EXPECT_EQ(GetMenuItemID(menu, count - 1), static_cast<UINT>(IDM_ABOUTBOX));
    EXPECT_EQ(MenuText(menu, count - 1), L"关于 Tesmar(&A)...");

    ASSERT_NE(dialog.Icon(), nullptr);
    EXPECT_EQ(reinterpret_cast<HICON>(SendMessageW(window, WM_GETICON, ICON_BIG, 0)), dialog.Icon());
    EXPECT_EQ(reinterpret_cast<HICON>(SendMessageW(window, WM_GETICON, ICON_SMALL, 0)),
              dialog.Icon());
    EXPECT_EQ(reinterpret_cast<HICON>(SendMessageW(window, WM_QUERYDRAGICON, 0, 0)), dialog.Icon());
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(dialog.Icon(), &info));
    BITMAP bitmap{};
    // Monochrome icons have no colour bitmap, so the mask supplies the width instead.
    GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof(bitmap), &bitmap);
    EXPECT_EQ(bitmap.bmWidth, GetSystemMetrics(SM_CXICON));
    // GetIconInfo hands back new bitmaps that the caller must delete.
    if (info.hbmColor) DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);

    // Painting while minimised goes through the icon path and keeps going.
    ShowWindow(window, SW_MINIMIZE);
    // Forces a WM_PAINT at once while minimised; the test passes when the call returns and the
    // window is still iconic.
    UpdateWindow(window);
    EXPECT_TRUE(IsIconic(window));
    ShowWindow(window, SW_RESTORE);
  });
}

TEST(MainDialog, UnhandledCommandsGoOnToTheApplication) {
  g_routedToApplication = false;
  RunProbe([](ProbeDialog& dialog) {
    // No dialog entry takes this number, so the flag is set only if the command reaches
    // TestApp::OnRouted.
    SendMessageW(dialog.Window(), WM_COMMAND, MAKEWPARAM(kRoutedCommand, 0), 0);
  });
  EXPECT_TRUE(g_routedToApplication);
}

TEST(MainDialog, F1AsksTheApplicationForHelpOnlyWithoutModifiers) {
  struct Case {
    int modifier;  // 0: none
    int requests;
  };
  const Case cases[] = {{0, 1}, {VK_SHIFT, 0}, {VK_CONTROL, 0}, {VK_MENU, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.modifier);
    g_helpRequests = 0;
    RunProbe([&](ProbeDialog& dialog) {
      BYTE keys[256] = {};
      // The high bit marks a key as down in the keyboard state this thread reads, so the dialog
      // sees that modifier held during WM_HELP.
      if (c.modifier != 0) keys[c.modifier] = 0x80;
      SetKeyboardState(keys);
      HELPINFO help{sizeof(HELPINFO), HELPINFO_WINDOW, IDC_PREFIX,
                    GetDlgItem(dialog.Window(), IDC_PREFIX), 0, {0, 0}};
      SendMessageW(dialog.Window(), WM_HELP, 0, reinterpret_cast<LPARAM>(&help));
      BYTE none[256] = {};
      // Cleared inside the probe so the next case and later tests start with no key held.
      SetKeyboardState(none);
    });
    EXPECT_EQ(g_helpRequests, c.requests);
  }
  const std::wstring& path = theApp.HelpFilePath();
  // Only the last part is checked, since the folder depends on where the program runs.
  EXPECT_EQ(path.substr(path.find_last_of(L'\\') + 1), L"tesmar_dialog_tests.HLP");
}

TEST(MainDialog, EndingTheMainWindowClearsItAndAsksToQuit) {
  RunProbe([](ProbeDialog&) {});
  EXPECT_EQ(theApp.MainWindow(), nullptr);
  MSG quit;
  // The WM_QUIT left by ending the main window is still queued here; RunProbe drops it before each
  // run for this reason.
  EXPECT_TRUE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
}

// Message boxes shown on this thread, read and closed as they open.
struct SeenBox {
  std::wstring caption;
  std::wstring text;
  HICON icon = nullptr;
  LONG exStyle = 0;
  HWND owner = nullptr;
};
// Filled by ReadAndCloseBox; g_boxes counts the boxes WatchBoxes accepted.
SeenBox g_seen;
int g_boxes = 0;

// The box waiting to be read; nullptr makes the timer callback return at once.
HWND g_box = nullptr;
UINT_PTR g_timer = 0;

// Reads the box once its modal loop runs, then closes it.
void CALLBACK ReadAndCloseBox(HWND, UINT, UINT_PTR, DWORD) {
  // The timer can fire before the box is shown; returning without killing the timer retries on the
  // next 50 ms tick.
  if (g_box == nullptr || !IsWindowVisible(g_box)) return;
  wchar_t name[32] = {};
  wchar_t text[512] = {};
  GetWindowTextW(g_box, text, 512);
  g_seen.caption = text;
  g_seen.exStyle = GetWindowLongW(g_box, GWL_EXSTYLE);
  g_seen.owner = GetWindow(g_box, GW_OWNER);
  for (HWND child = GetWindow(g_box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    GetClassNameW(child, name, 32);
    if (std::wstring(name) != L"Static") continue;
    // The icon static gives the box's icon; any other static with text gives the message, the last
    // such one winning.
    if ((GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
      g_seen.icon = reinterpret_cast<HICON>(SendMessageW(child, STM_GETICON, 0, 0));
    } else if (GetWindowTextW(child, text, 512) > 0) {
      g_seen.text = text;
    }
  }
  // Stopped before closing, so the callback cannot run again for a box that is going away; the
  // posted IDOK closes it after the callback returns.
  KillTimer(nullptr, g_timer);
  PostMessageW(g_box, WM_COMMAND, IDOK, 0);
  g_box = nullptr;
}

LRESULT CALLBACK WatchBoxes(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_ACTIVATE) {
    HWND box = reinterpret_cast<HWND>(wParam);
    wchar_t name[32] = {};
    GetClassNameW(box, name, 32);
    // Counts only owned windows of the dialog class, each one once, even when it is activated
    // again.
    if (std::wstring(name) == L"#32770" && GetWindow(box, GW_OWNER) != nullptr && box != g_box) {
      ++g_boxes;
      g_box = box;
      // A thread timer with no window: the box's own modal loop dispatches it, so the box is read
      // while MessageBoxW is still blocking.
      g_timer = SetTimer(nullptr, 0, 50, ReadAndCloseBox);
    }
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

TEST(MainDialog, AFailureThatLeavesAHandlerIsReportedAndTheDialogGoesOn) {
  // Hooks only this thread, where the dialog and its message boxes run.
  HHOOK hook = SetWindowsHookExW(WH_CBT, WatchBoxes, nullptr, GetCurrentThreadId());
  ASSERT_NE(hook, nullptr);
  struct Case {
    UINT command;
    const wchar_t* text;
    LPCWSTR icon;
    bool systemModal;
  };
  // Only out of memory uses the exclamation icon and system-modal flag; the runtime error and the
  // thrown int both get the same unknown-failure text.
  const Case cases[] = {
      {40001, L"拒绝访问 C:\\d\\a.txt。", IDI_HAND, false},
      {40002, L"内存不足。", IDI_EXCLAMATION, true},
      {40004, L"发生了未知错误。", IDI_HAND, false},
      {40005, L"发生了未知错误。", IDI_HAND, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    g_seen = SeenBox();
    g_boxes = 0;
    g_routedToApplication = false;
    HWND dialogWindow = nullptr;
    bool stillOpen = false;
    RunProbe([&](ProbeDialog& dialog) {
      dialogWindow = dialog.Window();
      SendMessageW(dialog.Window(), WM_COMMAND, MAKEWPARAM(c.command, 0), 0);
      // Read after SendMessageW returns, that is after the box has been closed, to show the
      // failure did not end or disable the dialog.
      stillOpen = IsWindow(dialog.Window()) && IsWindowVisible(dialog.Window()) &&
                  IsWindowEnabled(dialog.Window());
      // Still usable: the next message goes through the maps as before.
      SendMessageW(dialog.Window(), WM_COMMAND, MAKEWPARAM(kRoutedCommand, 0), 0);
    });
    EXPECT_EQ(g_boxes, 1);
    EXPECT_TRUE(stillOpen);
    EXPECT_TRUE(g_routedToApplication);
    EXPECT_EQ(g_seen.caption, L"tesmar_dialog_tests");
    EXPECT_EQ(g_seen.text, c.text);
    EXPECT_EQ(g_seen.icon, LoadIconW(nullptr, c.icon));
    EXPECT_EQ(g_seen.owner, dialogWindow);
    // The topmost extended style is the visible sign of MB_SYSTEMMODAL, which only the
    // out-of-memory report sets.
    EXPECT_EQ((g_seen.exStyle & WS_EX_TOPMOST) != 0, c.systemModal);
  }
  UnhookWindowsHookEx(hook);
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Parses Google Test flags first; the tests then run inside InitInstance, and g_testResult is
  // returned because Run itself always returns 0.
  theApp.Run();
  return g_testResult;
}
