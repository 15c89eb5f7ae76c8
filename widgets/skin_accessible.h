#pragma once

#include <wx/string.h>

#include <functional>

class wxWindow;

// What assistive technology (a screen reader, a magnifier) learns about a
// skinned control. The skinned controls paint themselves, so the toolkit
// cannot tell what they are; on GTK each gets an accessible object of its
// own (ATK) with a role, a name, a "click" action for buttons and links and
// a value for the gauge, and a changed name is announced as such; the
// status line is a notification, spoken at each new text. Elsewhere
// these calls do nothing.
//
// The object lives as long as the control's native widget; every call is
// harmless for a window that has none (yet or any more).
class SkinAccessible {
public:
    enum class Role { PushButton, Link, Label, StatusLabel, ProgressBar };

    // Gives window its accessible object. activate, when given, is what the
    // "click" action does (the same as a click with the mouse).
    static void Attach(wxWindow* window, Role role, const wxString& name, std::function<void()> activate = {});
    // The name read out for the control: its text, or what a picture shows.
    static void SetName(wxWindow* window, const wxString& name);
    // What a control tells beyond its name (the gauge: speed and time left).
    static void SetDescription(wxWindow* window, const wxString& description);
    // The gauge's value in percent (0 to 100).
    static void SetValue(wxWindow* window, double percent);
    // A control that shows but cannot be used now (a locked button).
    static void SetAvailable(wxWindow* window, bool available);
    // The name the accessible object reports ("" without one).
    static wxString GetName(wxWindow* window);
    // Names a toolkit control that has its own accessible object (a text
    // box, whose name would otherwise be empty).
    static void NameNative(wxWindow* window, const wxString& name);
};
