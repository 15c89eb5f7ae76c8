/*
 * Combines buttons and icons for message boxes. The first three styles offer only OK, while the
 * asking ones offer Yes, No and Cancel, so their callers must handle three answers.
 */
#pragma once

#include <wx/defs.h>

// The message box styles of the download workflow.
struct MessageStyles {
    static constexpr int kError = wxOK | wxICON_ERROR;                               // 516
    static constexpr int kWarning = wxOK | wxICON_EXCLAMATION;                       // 260
    static constexpr int kInformation = wxOK | wxICON_INFORMATION;                   // 2052
    static constexpr int kAskWarning = wxYES_NO | wxCANCEL | wxICON_EXCLAMATION;     // 282
    static constexpr int kAskInformation = wxYES_NO | wxCANCEL | wxICON_INFORMATION; // 2074
};
