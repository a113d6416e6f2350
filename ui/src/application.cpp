/*
 * Implements the process's application object: the constructor makes it Current, and Run derives
 * the name and help file path from the program file, calls InitInstance, then pumps the thread's
 * messages until WM_QUIT or an error. The report methods show message boxes captioned with that
 * name; ReportCurrentException sorts the exception being handled into one of them and lets nothing
 * escape.
 */
#include "tesmar/ui/application.h"

#include <new>

#include "tesmar/ui/dialog.h"
#include "tesmar/win32_file_system.h"

namespace tesmar::ui {

namespace {

Application* g_application = nullptr;

// A string-table entry that, when present, names the application.
constexpr UINT kApplicationTitleString = 57344;
// Help topics of dialogs are numbered from here on, by template number.
constexpr DWORD kHelpTopicBase = 0x20000;

std::size_t NameStart(std::wstring_view path) {
  const std::size_t separator = path.find_last_of(L"\\/");
  // Index just past the last backslash or slash, else 0; for "C:\\tools\\a.b.exe" it is 9.
  return separator == std::wstring_view::npos ? 0 : separator + 1;
}

}  // namespace

std::wstring ApplicationNameFromPath(std::wstring_view path) {
  std::wstring_view name = path.substr(NameStart(path));
  const std::size_t dot = name.rfind(L'.');
  // Cuts at the last dot only: "a.b.exe" gives "a.b"; a name with no dot is kept whole.
  if (dot != std::wstring_view::npos) name = name.substr(0, dot);
  return std::wstring(name);
}

std::wstring HelpFilePathFromPath(std::wstring_view path) {
  const std::size_t dot = path.rfind(L'.');
  std::wstring result(path);
  // A dot before NameStart lies in a folder name: for "C:\\my.tools\\Tesmar" the dot at 5 is
  // before 12, so ".HLP" is appended to the whole path.
  if (dot != std::wstring_view::npos && dot >= NameStart(path)) result.resize(dot);
  return result + L".HLP";
}

Application::Application() { g_application = this; }

Application::~Application() {
  // Clears the pointer only while it still names this object, so a later instance stays Current.
  if (g_application == this) g_application = nullptr;
}

Application* Application::Current() { return g_application; }

const MessageMap* Application::ClassMessageMap() {
  // No base and no entries: the end of every application chain.
  static const MessageMap map{nullptr, nullptr, 0};
  return &map;
}

const MessageMap* Application::GetMessageMap() const { return ClassMessageMap(); }

int Application::Run() {
  DeriveNames();
  if (InitInstance()) {
    MSG message;
    // GetMessageW returns 0 on WM_QUIT and -1 on error; testing > 0 ends the loop on both.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  // Nothing is stored at exit; the status is read by nobody.
  return 0;
}

bool Application::InitInstance() {
  // Set through SetRestartSupport, which must happen before Run calls this.
  if (restartFlags_ & kRestartSupport) RegisterRestart();
  return true;
}

void Application::DeriveNames() {
  const std::wstring path = ProgramPath();
  helpFilePath_ = HelpFilePathFromPath(path);
  wchar_t title[MAX_PATH] = {};
  // A title in the string table wins; LoadStringW returns 0 when the entry is absent, and the file
  // name is used instead.
  if (LoadStringW(GetModuleHandleW(nullptr), kApplicationTitleString, title, MAX_PATH) > 0) {
    name_ = title;
  } else {
    name_ = ApplicationNameFromPath(path);
  }
}

void Application::RegisterRestart() {
  // Looked up at run time: older systems have no restart service.
  using RegisterFunction = HRESULT(WINAPI*)(PCWSTR, DWORD);
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return;
  auto address = GetProcAddress(kernel, "RegisterApplicationRestart");
  if (address == nullptr) return;
  auto registerRestart = reinterpret_cast<RegisterFunction>(reinterpret_cast<void*>(address));
  registerRestart(L"", 0);
}

int Application::ShowMessage(HWND owner, std::wstring_view text, UINT flags) const {
  // Copied because a string_view need not end in a null character, which MessageBoxW needs.
  const std::wstring copy(text);
  return MessageBoxW(owner, copy.c_str(), name_.c_str(), flags);
}

void Application::ReportFileError(HWND owner, TextView message) const {
  ShowMessage(owner, ToWide(message), MB_OK | MB_ICONSTOP);
}

void Application::ReportOutOfMemory(HWND owner) const {
  // No allocation on this path: the text is a literal.
  MessageBoxW(owner, reinterpret_cast<const wchar_t*>(kOutOfMemoryText.data()), name_.c_str(),
              MB_OK | MB_ICONEXCLAMATION | MB_SYSTEMMODAL);
}

void Application::ReportUnknownFailure(HWND owner) const {
  MessageBoxW(owner, kUnknownFailureText.data(), name_.c_str(), MB_OK | MB_ICONSTOP);
}

void Application::ReportCurrentException(HWND owner) const noexcept {
  try {
    // Rethrows the current exception to sort it; the outer handlers catch what the reporting
    // itself throws, such as bad_alloc while the file error's text is built, and the last swallows
    // the rest so noexcept holds.
    try {
      throw;
    } catch (const FileError& error) {
      ReportFileError(owner, error.Message());
    } catch (const std::bad_alloc&) {
      ReportOutOfMemory(owner);
    } catch (...) {
      ReportUnknownFailure(owner);
    }
  } catch (const std::bad_alloc&) {
    // Memory ran out while the file error's text was being made.
    ReportOutOfMemory(owner);
  } catch (...) {
  }
}

void Application::OnHelp() {
  HWND owner = mainWindow_ != nullptr ? mainWindow_->Window() : nullptr;
  // The topic number is the base plus the current template number; with no main window the box has
  // no owner.
  if (!WinHelpW(owner, helpFilePath_.c_str(), HELP_CONTEXT, kHelpTopicBase + helpTemplate_)) {
    ShowMessage(owner, kHelpFailedText, MB_OK | MB_ICONEXCLAMATION);
  }
}

}  // namespace tesmar::ui
