// A modal dialog built from a template of the program's resources.
#pragma once

#include <windows.h>

#include "tesmar/ui/message_map.h"

namespace tesmar::ui {

class Dialog : public CommandTarget {
 public:
  // parent nullptr: owned by the application's main window, if it has one.
  explicit Dialog(UINT templateId, HWND parent = nullptr);
  ~Dialog() override;
  Dialog(const Dialog&) = delete;
  Dialog& operator=(const Dialog&) = delete;

  static const MessageMap* ClassMessageMap();
  const MessageMap* GetMessageMap() const override;

  // Creates the window, runs it until EndDialog, destroys it; returns the
  // end result, or -1 when the window cannot be created.
  INT_PTR DoModal();
  void EndDialog(INT_PTR result);

  HWND Window() const { return window_; }
  UINT TemplateId() const { return templateId_; }

  // The default OK and Cancel commands end the dialog.
  virtual void OnOK();
  virtual void OnCancel();

 protected:
  // After the controls exist; true lets the dialog manager set the focus.
  virtual BOOL OnInitDialog();

  // Called by a handler: the current message also gets the default
  // processing of the dialog manager once the handler returns.
  void Default() { wantsDefault_ = true; }

  // One message; false leaves it to the dialog manager.
  virtual bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);

 private:
  static INT_PTR CALLBACK DialogProcedure(HWND window, UINT message, WPARAM wParam,
                                          LPARAM lParam);
  INT_PTR Dispatch(UINT message, WPARAM wParam, LPARAM lParam);
  void CenterOverOwner();

  UINT templateId_;
  HWND parent_;
  HWND window_ = nullptr;
  bool wantsDefault_ = false;
};

}  // namespace tesmar::ui
