#pragma once

#include <wx/frame.h>
#include <wx/string.h>

#include <cstdint>

class ColorGage;
class DownloadWindow;
class ImageButton;
class ImageLabel;
class MultiLang;
class RegularWindow;
class SkinLink;
class wxTextCtrl;
class wxWebView;
struct ControlDescription;
struct Window;

// Turns the window description of the game configuration into the controls
// of the download window, at their fixed places on the 620 x 500 skin, and
// formats the texts the window shows while it works. Keeps no controls: the
// skinned frame owns them, the window keeps pointers. A control whose id the
// description lacks is not created and its out-parameter stays untouched.
//
// Derives from wxFrame only by design; its own window is never created.
class DownloadWindowHelper : public wxFrame {
public:
    DownloadWindowHelper() = default;

    void SetOwner(DownloadWindow* value) { owner = value; }
    void SetDescription(const Window* value) { description = value; }
    void SetParentFrame(wxWindow* value) { parentFrame = value; }
    void SetTexts(const MultiLang* value) { texts = value; }

    // The first control description whose id equals id ignoring case, or null.
    const ControlDescription* FindControl(const wxString& id) const;

    // The skinned frame, 620 x 500 from the skin picture.
    RegularWindow* CreateFrame();
    void CreateLogo(ImageLabel*& out, const wxPoint& position, const wxSize& size);
    void CreateMinimizeButton(ImageButton*& out, const wxPoint& position, const wxSize& size);
    void CreateCloseButton(ImageButton*& out, const wxPoint& position, const wxSize& size);
    void CreateWebView(wxWebView*& out, const wxPoint& position, const wxSize& size);
    void CreateFileLabel(ImageLabel*& out, const wxPoint& position, const wxSize& size);
    // rateTemplate receives the description's text.
    void CreateRateLabel(ImageLabel*& out, wxString& rateTemplate, const wxPoint& position, const wxSize& size);
    // timeTemplate receives the description's text.
    void CreateRemainingLabel(ImageLabel*& out, wxString& timeTemplate, const wxPoint& position,
                              const wxSize& size);
    // progressTemplate receives the description's text; the gauge starts at
    // downloaded of total.
    void CreateProgressGauge(ColorGage*& out, wxString& progressTemplate, uint64_t total, uint64_t downloaded,
                             const wxPoint& position, const wxSize& size);
    void CreateDownloadButton(ImageButton*& out, const wxPoint& position, const wxSize& size);
    void CreateResumeButton(ImageButton*& out, const wxPoint& position, const wxSize& size);
    void CreatePauseButton(ImageButton*& out, const wxPoint& position, const wxSize& size);
    void CreateFolderText(wxTextCtrl*& out, const wxString& folder, const wxPoint& position, const wxSize& size);
    void CreateFolderButton(ImageButton*& out, const wxPoint& position, const wxSize& size);
    void CreateForumLink(SkinLink*& out, const wxPoint& position, const wxSize& size);
    void CreateRegisterLink(SkinLink*& out, const wxPoint& position, const wxSize& size);

    // True when the trimmed text starts with "http://", "https://" or "ftp://".
    static bool IsWebAddress(const wxString& text);

private:
    // The description's text and href with the language's placeholders expanded.
    wxString Expanded(const wxString& text) const;
    ImageButton* CreateActionButton(const ControlDescription& control, const wxImage& normal, const wxImage& hover,
                                    const wxImage& pressed, const wxPoint& position, const wxSize& size);
    void CreateLink(SkinLink*& out, const wxString& id, const wxPoint& position, const wxSize& size);
    ImageLabel* CreateStatusLabel(const ControlDescription& control, const wxString& label, int alignment,
                                  const wxPoint& position, const wxSize& size);
    wxColour WindowColour() const;
    // The name a control without a text of its own (a picture-only
    // button, the folder box) is read out by: the language's text for key,
    // else the English one.
    wxString SpokenName(const wxString& key, const wxString& english) const;

    DownloadWindow* owner = nullptr;
    const Window* description = nullptr;
    wxWindow* parentFrame = nullptr;
    const MultiLang* texts = nullptr;
};
