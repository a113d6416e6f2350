// The main dialog of Tesmar.exe.
#pragma once

#include <string_view>

#include "tesmar/ui/dialog.h"

class CTesmarDlg : public tesmar::ui::Dialog {
 public:
  CTesmarDlg();
  ~CTesmarDlg() override;
  const tesmar::ui::MessageMap* GetMessageMap() const override;

  HICON Icon() const { return icon_; }

 protected:
  BOOL OnInitDialog() override;

  void OnSysCommand(UINT command, LPARAM parameter);
  void OnPaint();
  HCURSOR OnQueryDragIcon();
  void OnRenameFiles();

 private:
  HICON icon_;
};

// Where the icon of a minimised window is drawn: centred in the client area,
// the halves truncated toward zero.
POINT MinimizedIconPosition(const RECT& client, int iconWidth, int iconHeight);

// Appends a separator and the About entry to a system menu; nothing when
// there is no menu or the text is empty.
void AppendAboutEntry(HMENU systemMenu, std::wstring_view text);
