/*
 * Implements the main dialog. On init it adds an About entry to the system menu, sets both window
 * icons and fills the case-mode list. A click on Rename reads and trims every box into
 * RenameOptions, runs RunBatchRename over a Win32FileSystem, and writes the result text into the
 * log box. The helpers in the anonymous namespace convert between wide control text and Text
 * through FromWide and ToWide. When minimised, the dialog draws its own icon at the point
 * MinimizedIconPosition gives.
 */
#include "tesmar_dialog.h"

#include <string>

#include "about_dialog.h"
#include "resource.h"
#include "tesmar/batch_rename.h"
#include "tesmar/ui/application.h"
#include "tesmar/win32_file_system.h"

using tesmar::Text;
using tesmar::ui::Bind;
using tesmar::ui::MessageEntry;
using tesmar::ui::MessageMap;

namespace {

// Sizes the buffer from the reported length plus one for the terminator, then cuts it to what
// GetWindowTextW copied, so a failed copy (0) gives an empty Text.
Text ControlText(HWND dialog, int id) {
  HWND control = GetDlgItem(dialog, id);
  const int length = GetWindowTextLengthW(control);
  std::wstring buffer(static_cast<std::size_t>(length) + 1, L'\0');
  const int copied = GetWindowTextW(control, buffer.data(), length + 1);
  buffer.resize(static_cast<std::size_t>(copied > 0 ? copied : 0));
  return tesmar::FromWide(buffer);
}

// Text of the combo box's selected item; an empty Text when nothing is selected or the item's
// length cannot be read.
Text SelectedListText(HWND dialog, int id) {
  const LRESULT position = SendDlgItemMessageW(dialog, id, CB_GETCURSEL, 0, 0);
  if (position == CB_ERR) return Text();
  const LRESULT length = SendDlgItemMessageW(dialog, id, CB_GETLBTEXTLEN, position, 0);
  if (length == CB_ERR) return Text();
  std::wstring buffer(static_cast<std::size_t>(length) + 1, L'\0');
  const LRESULT copied = SendDlgItemMessageW(dialog, id, CB_GETLBTEXT, position,
                                             reinterpret_cast<LPARAM>(buffer.data()));
  // Drops the terminator; a CB_ERR result is negative and leaves the buffer empty.
  buffer.resize(static_cast<std::size_t>(copied > 0 ? copied : 0));
  return tesmar::FromWide(buffer);
}

void SetControlText(HWND dialog, int id, tesmar::TextView text) {
  SetDlgItemTextW(dialog, id, tesmar::ToWide(text).c_str());
}

}  // namespace

// Example: a 100 by 80 client and a 32 by 32 icon give ((100-32+1)/2, (80-32+1)/2) = (34, 24).
POINT MinimizedIconPosition(const RECT& client, int iconWidth, int iconHeight) {
  return POINT{(client.right - client.left - iconWidth + 1) / 2,
               (client.bottom - client.top - iconHeight + 1) / 2};
}

void AppendAboutEntry(HMENU systemMenu, std::wstring_view text) {
  if (systemMenu == nullptr || text.empty()) return;
  // AppendMenuW needs a null-terminated string, which a wstring_view does not promise.
  const std::wstring item(text);
  AppendMenuW(systemMenu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(systemMenu, MF_STRING, IDM_ABOUTBOX, item.c_str());
}

// The icon comes from the module's IDR_MAINFRAME resource; it serves WM_SETICON, minimised
// painting and the drag icon.
CTesmarDlg::CTesmarDlg()
    : Dialog(IDD_TESMAR_DIALOG),
      icon_(LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME))) {}

CTesmarDlg::~CTesmarDlg() = default;

// Routes system commands, painting, drag-icon queries and clicks of IDC_RENAME to this class, with
// Dialog's class map passed as the base.
const MessageMap* CTesmarDlg::GetMessageMap() const {
  static const MessageEntry entries[] = {
      {WM_SYSCOMMAND, 0, 0, 0, Bind<&CTesmarDlg::OnSysCommand>},
      {WM_PAINT, 0, 0, 0, Bind<&CTesmarDlg::OnPaint>},
      {WM_QUERYDRAGICON, 0, 0, 0, Bind<&CTesmarDlg::OnQueryDragIcon>},
      {WM_COMMAND, BN_CLICKED, IDC_RENAME, IDC_RENAME, Bind<&CTesmarDlg::OnRenameFiles>},
  };
  static const MessageMap map = tesmar::ui::MakeMessageMap(Dialog::ClassMessageMap(), entries);
  return &map;
}

BOOL CTesmarDlg::OnInitDialog() {
  Dialog::OnInitDialog();

  if (HMENU systemMenu = GetSystemMenu(Window(), FALSE)) {
    // LoadStringW with a zero size hands back a pointer into the resource.
    const wchar_t* text = nullptr;
    const int length = LoadStringW(GetModuleHandleW(nullptr), IDS_ABOUTBOX,
                                   reinterpret_cast<LPWSTR>(&text), 0);
    // A string that fails to load (length 0) passes an empty view, so AppendAboutEntry adds
    // nothing.
    AppendAboutEntry(systemMenu, length > 0 ? std::wstring_view(text, length) : L"");
  }

  // The same icon serves as both the big and the small icon.
  SendMessageW(Window(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
  SendMessageW(Window(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_));

  // Inserted at stated positions, so the list's sort style does not apply.
  for (std::size_t position = 0; position < tesmar::kCaseModeTexts.size(); ++position) {
    const std::wstring text = tesmar::ToWide(tesmar::kCaseModeTexts[position]);
    SendDlgItemMessageW(Window(), IDC_CASE_MODE, CB_INSERTSTRING, position,
                        reinterpret_cast<LPARAM>(text.c_str()));
  }
  // Starts on position 0, the first of kCaseModeTexts.
  SendDlgItemMessageW(Window(), IDC_CASE_MODE, CB_SETCURSEL, 0, 0);
  return TRUE;
}

void CTesmarDlg::OnSysCommand(UINT command, LPARAM /*parameter*/) {
  // The system uses the low four bits of a WM_SYSCOMMAND code, so they are masked off before
  // comparing.
  if ((command & 0xFFF0) == IDM_ABOUTBOX) {
    CAboutDlg about;
    about.DoModal();
  } else {
    // Every other system command goes to Default().
    Default();
  }
}

void CTesmarDlg::OnPaint() {
  // Only a minimised window draws by hand; otherwise normal painting goes through Default().
  if (!IsIconic(Window())) {
    Default();
    return;
  }
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(Window(), &paint);
  // Asks for the icon background to be erased before the icon is drawn on it.
  SendMessageW(Window(), WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  RECT client;
  GetClientRect(Window(), &client);
  const POINT at =
      MinimizedIconPosition(client, GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON));
  DrawIcon(dc, at.x, at.y, icon_);
  EndPaint(Window(), &paint);
}

// Dragging the minimised window shows the same icon.
HCURSOR CTesmarDlg::OnQueryDragIcon() { return static_cast<HCURSOR>(icon_); }

// The case mode comes from the selected item's text, not its index, so CaseModeFromText decides
// what an unknown text means.
void CTesmarDlg::OnRenameFiles() {
  HWND dialog = Window();
  tesmar::RenameOptions options;
  options.prefix = ControlText(dialog, IDC_PREFIX);
  options.suffix = ControlText(dialog, IDC_SUFFIX);
  options.findText = ControlText(dialog, IDC_FIND);
  options.replacementText = ControlText(dialog, IDC_REPLACEMENT);
  options.extensionFilter = ControlText(dialog, IDC_EXTENSION_FILTER);
  options.prefix = tesmar::TrimWhiteSpace(options.prefix);
  options.suffix = tesmar::TrimWhiteSpace(options.suffix);
  options.findText = tesmar::TrimWhiteSpace(options.findText);
  options.replacementText = tesmar::TrimWhiteSpace(options.replacementText);
  // Trimmed first, then lower-cased: " .JPG " becomes ".jpg".
  options.extensionFilter = tesmar::ToLowerAscii(tesmar::TrimWhiteSpace(options.extensionFilter));
  const Text caseText = tesmar::TrimWhiteSpace(SelectedListText(dialog, IDC_CASE_MODE));
  options.caseMode = tesmar::CaseModeFromText(caseText);
  // Any nonzero BM_GETCHECK result, checked or indeterminate, turns the option on.
  options.replaceInExtension =
      SendDlgItemMessageW(dialog, IDC_REPLACE_IN_EXTENSION, BM_GETCHECK, 0, 0) != 0;

  // Clears the previous run's log before the batch starts.
  SetControlText(dialog, IDC_LOG, u"");

  tesmar::Win32FileSystem fileSystem;
  const tesmar::BatchResult result = tesmar::RunBatchRename(options, fileSystem);
  if (result.failure) {
    // The reason first; then the log box keeps the renames that were done.
    tesmar::ui::Application::Current()->ReportFileError(dialog, result.failure->Message());
  }
  // Written even after a failure, so the renames done before it stay listed.
  SetControlText(dialog, IDC_LOG, result.text);
}
