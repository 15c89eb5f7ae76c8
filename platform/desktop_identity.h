#pragma once

// The names under which the desktop knows the program. They must match the
// installed files of data/: brambleton.desktop (its StartupWMClass too) and
// the icons hicolor/*/apps/brambleton.*.
class DesktopIdentity {
public:
    // GTK's program name, both parts of the window class (WM_CLASS), the
    // application id and the icon name.
    static constexpr const char* kName = "brambleton";
    // The installed desktop entry; docks match the progress signal with it.
    static constexpr const char* kDesktopId = "brambleton.desktop";
};
