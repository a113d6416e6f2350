/*
 * Sets up the application object: restart support is turned on at construction, the help command
 * is bound to Application::OnHelp, and InitInstance initialises the common controls, runs the main
 * dialog modally as the main window, then returns false so no message loop follows.
 */
#include "tesmar_app.h"

#include <commctrl.h>

#include "tesmar_dialog.h"

using tesmar::ui::Application;
using tesmar::ui::Bind;
using tesmar::ui::MessageEntry;
using tesmar::ui::MessageMap;

CTesmarApp::CTesmarApp() { SetRestartSupport(tesmar::ui::kRestartSupport); }

CTesmarApp::~CTesmarApp() = default;

const MessageMap* CTesmarApp::GetMessageMap() const {
  static const MessageEntry entries[] = {
      {WM_COMMAND, 0, tesmar::ui::kHelpCommand, tesmar::ui::kHelpCommand,
       Bind<&Application::OnHelp>},
  };
  static const MessageMap map = tesmar::ui::MakeMessageMap(Application::ClassMessageMap(), entries);
  return &map;
}

bool CTesmarApp::InitInstance() {
  INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
  InitCommonControlsEx(&controls);
  Application::InitInstance();
  {
    // The block ends the dialog's lifetime before InitInstance returns.
    CTesmarDlg dialog;
    SetMainWindow(&dialog);
    dialog.DoModal();
  }
  // The main dialog has ended: no message loop, the process ends.
  return false;
}
