// The one application object of the process and its start-up flow.
#pragma once

#include <windows.h>

#include <string>

#include "tesmar/failure.h"
#include "tesmar/ui/message_map.h"

namespace tesmar::ui {

class Dialog;

// The framework's Help command (F1).
inline constexpr UINT kHelpCommand = 57670;
// Restart support flag: register with the system's restart service.
inline constexpr DWORD kRestartSupport = 1;

inline constexpr std::wstring_view kHelpFailedText = L"启动帮助失败。";
// A failure of no known kind: it names no path and says no more.
inline constexpr std::wstring_view kUnknownFailureText = L"发生了未知错误。";

// A failed file operation: the platform's error and the path it concerns.
struct FileError {
  PlatformError error;
  Text path;
  Text Message() const { return FailureMessage(error.kind, path); }
};

// Names the framework takes from the program file's full path.
std::wstring ApplicationNameFromPath(std::wstring_view path);  // no folder, no extension
std::wstring HelpFilePathFromPath(std::wstring_view path);     // extension replaced by ".HLP"

class Application : public CommandTarget {
 public:
  Application();
  ~Application() override;
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  static Application* Current();
  static const MessageMap* ClassMessageMap();
  const MessageMap* GetMessageMap() const override;

  // The whole life of the process after static initialisation; returns the
  // exit status.
  int Run();

  // Called once after the names are derived. The base registers for
  // restart when asked to; false ends the process.
  virtual bool InitInstance();

  void SetRestartSupport(DWORD flags) { restartFlags_ = flags; }
  void SetMainWindow(Dialog* dialog) { mainWindow_ = dialog; }
  Dialog* MainWindow() const { return mainWindow_; }

  const std::wstring& Name() const { return name_; }
  const std::wstring& HelpFilePath() const { return helpFilePath_; }

  // Message boxes of the framework, captioned with the application name.
  int ShowMessage(HWND owner, std::wstring_view text, UINT flags) const;
  void ReportFileError(HWND owner, TextView message) const;
  void ReportOutOfMemory(HWND owner) const;
  void ReportUnknownFailure(HWND owner) const;
  // Reports the exception being handled, whatever its kind; called from a
  // catch (...) at the edge of a message, where nothing may reach the system.
  void ReportCurrentException(HWND owner) const noexcept;

  // The default help handler: the help engine on the help file, at the
  // topic of the given dialog template.
  void OnHelp();
  void SetHelpTopicTemplate(UINT templateId) { helpTemplate_ = templateId; }

 private:
  void DeriveNames();
  void RegisterRestart();

  DWORD restartFlags_ = 0;
  Dialog* mainWindow_ = nullptr;
  std::wstring name_;
  std::wstring helpFilePath_;
  UINT helpTemplate_ = 0;
};

}  // namespace tesmar::ui
