#pragma once

#include <wx/colour.h>
#include <wx/gdicmn.h>
#include <wx/string.h>

#include <cstdint>

class ColorGage;
class ImageButton;
class ImageLabel;
class MultiLang;
class RegularWindow;
class SkinLink;
class wxEvtHandler;
class wxImage;
class wxTextCtrl;
class wxWebView;
class wxWindow;
struct ControlDescription;
struct Window;

// Turns the window description of the game configuration into the controls
// of the download window, at their fixed places on the 620 x 500 skin, and
// hands them back. Keeps no controls: the skinned frame owns them, the
// window keeps pointers. A control whose id the description lacks is not
// created and its pointer stays null. The builder knows no handler: the
// buttons queue their clicks to the event target that Build is given, and
// whoever gave it binds them.
class DownloadWindowHelper {
public:
    // What Build made; null for a control the description lacks.
    struct Controls {
        RegularWindow* frame = nullptr;
        ImageLabel* logo = nullptr;
        ImageButton* minimizeButton = nullptr;
        ImageButton* closeButton = nullptr;
        wxWebView* webView = nullptr;
        ImageLabel* fileLabel = nullptr;
        ImageLabel* rateLabel = nullptr;
        ImageLabel* remainingLabel = nullptr;
        ColorGage* progressGauge = nullptr;
        ImageButton* downloadButton = nullptr;
        ImageButton* resumeButton = nullptr;
        ImageButton* pauseButton = nullptr;
        wxTextCtrl* folderText = nullptr;
        ImageButton* folderButton = nullptr;
        SkinLink* forumLink = nullptr;
        SkinLink* registerLink = nullptr;
        // The description's texts of the rate, time-left and gauge labels.
        wxString rateTemplate;
        wxString timeTemplate;
        wxString progressTemplate;
        // Where the rate label's right edge stays as its text grows.
        int rateRightEdge = 0;
    };

    // Neither is owned; both outlive the builder. texts may be null (no
    // placeholder expansion).
    DownloadWindowHelper(const Window* description, const MultiLang* texts);

    // The layout sequence, once: the frame, then every control at its
    // place. Button clicks are queued to clickTarget; the gauge starts at
    // downloaded of total; the folder box shows folder. The pause button is
    // made hidden; which of download and resume shows is the caller's.
    Controls Build(wxEvtHandler* clickTarget, uint64_t total, uint64_t downloaded, const wxString& folder);

    // The first control description whose id equals id ignoring case, or null.
    const ControlDescription* FindControl(const wxString& id) const;

    // True when the trimmed text starts with "http://", "https://" or "ftp://".
    static bool IsWebAddress(const wxString& text);

private:
    // The skinned frame, 620 x 500 from the skin picture.
    RegularWindow* CreateFrame();
    ImageLabel* CreateLogo(const wxPoint& position, const wxSize& size);
    ImageButton* CreateMinimizeButton(const wxPoint& position, const wxSize& size);
    ImageButton* CreateCloseButton(const wxPoint& position, const wxSize& size);
    wxWebView* CreateWebView(const wxPoint& position, const wxSize& size);
    ImageLabel* CreateFileLabel(const wxPoint& position, const wxSize& size);
    // rateTemplate receives the description's text.
    ImageLabel* CreateRateLabel(wxString& rateTemplate, const wxPoint& position, const wxSize& size);
    // timeTemplate receives the description's text.
    ImageLabel* CreateRemainingLabel(wxString& timeTemplate, const wxPoint& position, const wxSize& size);
    // progressTemplate receives the description's text; the gauge starts at
    // downloaded of total.
    ColorGage* CreateProgressGauge(wxString& progressTemplate, uint64_t total, uint64_t downloaded,
                                   const wxPoint& position, const wxSize& size);
    ImageButton* CreateDownloadButton(const wxPoint& position, const wxSize& size);
    ImageButton* CreateResumeButton(const wxPoint& position, const wxSize& size);
    ImageButton* CreatePauseButton(const wxPoint& position, const wxSize& size);
    wxTextCtrl* CreateFolderText(const wxString& folder, const wxPoint& position, const wxSize& size);
    ImageButton* CreateFolderButton(const wxPoint& position, const wxSize& size);
    SkinLink* CreateLink(const wxString& id, const wxPoint& position, const wxSize& size);

    // The description's text and href with the language's placeholders expanded.
    wxString Expanded(const wxString& text) const;
    ImageButton* CreateActionButton(const ControlDescription& control, const wxImage& normal, const wxImage& hover,
                                    const wxImage& pressed, const wxPoint& position, const wxSize& size);
    ImageLabel* CreateStatusLabel(const ControlDescription& control, const wxString& label, int alignment,
                                  const wxPoint& position, const wxSize& size);
    wxColour WindowColour() const;
    // The name a control without a text of its own (a picture-only
    // button, the folder box) is read out by: the language's text for key,
    // else the English one.
    wxString SpokenName(const wxString& key, const wxString& english) const;

    const Window* description;
    const MultiLang* texts;
    // Set while Build runs: the parent of every control, and where the
    // buttons' clicks go.
    wxWindow* parentFrame = nullptr;
    wxEvtHandler* clickTarget = nullptr;
};
