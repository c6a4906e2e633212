// Resource, command and control numbers of the program, in one place.
// The framework's standard ones (IDOK, IDCANCEL, ID_FILE_OPEN,
// ID_APP_EXIT, ID_HELP) come from win_types.h.
#pragma once

#include "win_types.h"

enum : int {
    IDC_STATIC = -1,

    IDM_ABOUTBOX = 16,  // system-menu command: keep the low four bits 0

    IDD_ABOUTBOX = 100,
    IDS_ABOUTBOX = 101,
    IDD_MAIN_DIALOG = 102,
    IDR_MAINFRAME = 128,
    IDR_POPUP_MENU = 129,
    IDI_SMALL_ART = 130,
    IDI_SPARE = 131,

    IDC_PHRASE_TEXT = 1000,
    IDC_MORE = 1001,
    IDC_IMPRESSIVE_O_METER = 1002,
};
