// Resource numbers shared by Tesmar.rc and the program's code.
#pragma once

#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_TESMAR_DIALOG 102
#define IDR_MAINFRAME 128

#define IDC_PREFIX 1000
#define IDC_SUFFIX 1001
#define IDC_CASE_MODE 1002
#define IDC_FIND 1003
#define IDC_REPLACEMENT 1004
#define IDC_LOG 1005
#define IDC_RENAME 1006
#define IDC_EXTENSION_FILTER 1007
#define IDC_REPLACE_IN_EXTENSION 1008

// Command of the About entry of the system menu; system commands use the
// four low bits themselves, so it is a multiple of 16.
#define IDM_ABOUTBOX 0x0010

// The maker's web domain, shown in the caption and the About box.
#define TESMAR_MAKER_DOMAIN "corbesk.example"
