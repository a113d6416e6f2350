// The About box.
#pragma once

#include "tesmar/ui/dialog.h"

class CAboutDlg : public tesmar::ui::Dialog {
 public:
  CAboutDlg();
  ~CAboutDlg() override;
  const tesmar::ui::MessageMap* GetMessageMap() const override;
};
