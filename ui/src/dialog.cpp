/*
 * Runs a modal dialog from a resource template and routes its messages. DoModal passes this object
 * through DialogBoxParamW, and DialogProcedure recovers it from DWLP_USER. Dispatch then calls
 * OnMessage, which handles a few messages itself before trying the class message map and, for
 * commands, the application's map. Dispatch turns the handler's result into either the procedure's
 * return value or DWLP_MSGRESULT. A dialog that is the application's main window gives up that
 * role and posts quit when destroyed.
 */
#include "tesmar/ui/dialog.h"

#include "tesmar/ui/application.h"

namespace tesmar::ui {

Dialog::Dialog(UINT templateId, HWND parent) : templateId_(templateId), parent_(parent) {}

Dialog::~Dialog() = default;

const MessageMap* Dialog::ClassMessageMap() {
  // Clicks on the OK and Cancel buttons map to OnOK and OnCancel, and each of these ends the modal
  // run with its own id.
  static const MessageEntry entries[] = {
      {WM_COMMAND, BN_CLICKED, IDOK, IDOK, Bind<&Dialog::OnOK>},
      {WM_COMMAND, BN_CLICKED, IDCANCEL, IDCANCEL, Bind<&Dialog::OnCancel>},
  };
  static const MessageMap map = MakeMessageMap(nullptr, entries);
  return &map;
}

const MessageMap* Dialog::GetMessageMap() const { return ClassMessageMap(); }

INT_PTR Dialog::DoModal() {
  HWND owner = parent_;
  Application* application = Application::Current();
  // With no parent given, the application's main window becomes the owner, unless this dialog is
  // itself the main window.
  if (owner == nullptr && application != nullptr && application->MainWindow() != nullptr &&
      application->MainWindow() != this) {
    owner = application->MainWindow()->Window();
  }
  // The dialog manager disables the owner for the length of the run.
  return DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(templateId_), owner,
                         &Dialog::DialogProcedure, reinterpret_cast<LPARAM>(this));
}

void Dialog::EndDialog(INT_PTR result) { ::EndDialog(window_, result); }

void Dialog::OnOK() { EndDialog(IDOK); }

void Dialog::OnCancel() { EndDialog(IDCANCEL); }

BOOL Dialog::OnInitDialog() { return TRUE; }

bool Dialog::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  Application* application = Application::Current();
  switch (message) {
    case WM_INITDIALOG:
      CenterOverOwner();
      result = OnInitDialog();
      return true;
    case WM_HELP: {
      // F1 alone asks for help; with a modifier it does nothing.
      const bool modifier = (GetKeyState(VK_SHIFT) | GetKeyState(VK_CONTROL) |
                             GetKeyState(VK_MENU)) < 0;
      if (!modifier && application != nullptr) {
        application->SetHelpTopicTemplate(templateId_);
        Dialog* main = application->MainWindow();
        // The help command goes to the main window when it has a window handle, and otherwise to
        // this dialog.
        HWND target = main != nullptr && main->Window() != nullptr ? main->Window() : window_;
        SendMessageW(target, WM_COMMAND, MAKEWPARAM(kHelpCommand, 0), 0);
      }
      return true;
    }
    case WM_NCDESTROY:
      if (application != nullptr && application->MainWindow() == this) {
        application->SetMainWindow(nullptr);
        PostQuitMessage(0);
      }
      window_ = nullptr;
      return false;
    default:
      break;
  }
  if (HandleByMap(message, wParam, lParam, result)) return true;
  // A command that the dialog does not take goes on to the application.
  return message == WM_COMMAND && application != nullptr &&
         application->HandleByMap(message, wParam, lParam, result);
}

INT_PTR Dialog::Dispatch(UINT message, WPARAM wParam, LPARAM lParam) {
  // The flag is reset for each message; a handler that sets it makes the procedure return FALSE,
  // so default processing still runs.
  wantsDefault_ = false;
  LRESULT result = 0;
  if (!OnMessage(message, wParam, lParam, result) || wantsDefault_) return FALSE;
  switch (message) {
    // These return their answer directly from the dialog procedure.
    case WM_INITDIALOG:
    case WM_QUERYDRAGICON:
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
    case WM_COMPAREITEM:
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
      return static_cast<INT_PTR>(result);
    default:
      // Other handled messages report their result through DWLP_MSGRESULT and return TRUE.
      SetWindowLongPtrW(window_, DWLP_MSGRESULT, result);
      return TRUE;
  }
}

INT_PTR CALLBACK Dialog::DialogProcedure(HWND window, UINT message, WPARAM wParam,
                                         LPARAM lParam) {
  Dialog* self = nullptr;
  // Only WM_INITDIALOG carries the Dialog pointer, which DoModal put in lParam, so it is stored in
  // DWLP_USER for later messages; messages arriving before it read zero there and are left to the
  // dialog manager.
  if (message == WM_INITDIALOG) {
    self = reinterpret_cast<Dialog*>(lParam);
    self->window_ = window;
    SetWindowLongPtrW(window, DWLP_USER, lParam);
  } else {
    self = reinterpret_cast<Dialog*>(GetWindowLongPtrW(window, DWLP_USER));
  }
  if (self == nullptr) return FALSE;
  // No exception may unwind into the dialog manager: whatever leaves a
  // handler is reported here, for this one message, and the dialog goes on.
  try {
    return self->Dispatch(message, wParam, lParam);
  } catch (...) {
    if (Application* application = Application::Current()) {
      application->ReportCurrentException(window);
    }
  }
  return TRUE;
}

void Dialog::CenterOverOwner() {
  RECT area;
  HWND owner = GetWindow(window_, GW_OWNER);
  // A hidden or minimized owner gives no useful rectangle, so the dialog is centered on the work
  // area instead.
  if (owner != nullptr && IsWindowVisible(owner) && !IsIconic(owner)) {
    GetWindowRect(owner, &area);
  } else {
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  }
  RECT work;
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  RECT own;
  GetWindowRect(window_, &own);
  const int width = own.right - own.left;
  const int height = own.bottom - own.top;
  // Example: an owner spanning x 100 to 900 and a dialog 300 wide give x = (100 + 900 - 300) / 2 =
  // 350.
  int x = (area.left + area.right - width) / 2;
  int y = (area.top + area.bottom - height) / 2;
  // Keep the whole window on the work area where it fits.
  if (x + width > work.right) x = work.right - width;
  if (y + height > work.bottom) y = work.bottom - height;
  // Left and top are clamped last, so a window larger than the work area keeps its top-left corner
  // visible.
  if (x < work.left) x = work.left;
  if (y < work.top) y = work.top;
  SetWindowPos(window_, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace tesmar::ui
