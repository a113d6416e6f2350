#include "about_dialog.h"

#include "resource.h"

CAboutDlg::CAboutDlg() : Dialog(IDD_ABOUTBOX) {}

CAboutDlg::~CAboutDlg() = default;

const tesmar::ui::MessageMap* CAboutDlg::GetMessageMap() const {
  // No entries of its own: a plain dialog whose OK, Enter and Esc end it.
  static const tesmar::ui::MessageMap map{Dialog::ClassMessageMap(), nullptr, 0};
  return &map;
}
