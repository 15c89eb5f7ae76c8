#include "window/download_window_helper.h"

#include "config/control_description.h"
#include "config/multi_lang.h"
#include "config/window.h"
#include "core/app_services.h"
#include "widgets/builtin_pictures.h"
#include "widgets/color_gage.h"
#include "widgets/image_button.h"
#include "widgets/image_label.h"
#include "widgets/regular_window.h"
#include "widgets/skin_accessible.h"
#include "widgets/skin_link.h"
#include "window/progress_format.h"

#include <wx/textctrl.h>
#include <wx/webview.h>

namespace {

// Fixed colours of the skin (made when used: no toolkit objects before the
// toolkit is up).
wxColour DarkBackground() { return wxColour("#252525"); }
wxColour TrackColour() { return wxColour("#424242"); }
// Shared by the gauge, the focus marks and the hovered links, so a change here shows in all three.
wxColour RedColour() { return wxColour("#F62E2E"); }
wxColour BorderColour() { return wxColour("#252525"); }

constexpr int kAlignLeft = 0;
constexpr int kAlignRight = wxALIGN_RIGHT;
constexpr int kPictureButtonStyle = wxALIGN_CENTER;  // 0x900
constexpr long kWebViewStyle = wxBORDER_NONE;
// Read-only bars typing but not SetValue, so the program can still change the folder shown.
constexpr long kFolderTextStyle = wxBORDER_NONE | wxTE_READONLY;
constexpr int kLayoutFitText = 1;

}  // namespace

DownloadWindowHelper::DownloadWindowHelper(const Window* description_, const MultiLang* texts_)
    : description(description_), texts(texts_) {}

DownloadWindowHelper::Controls DownloadWindowHelper::Build(wxEvtHandler* clickTarget_, uint64_t total,
                                                           uint64_t downloaded, const wxString& folder) {
    clickTarget = clickTarget_;
    Controls made;
    made.frame = CreateFrame();
    parentFrame = made.frame;
    made.logo = CreateLogo(wxPoint(0, 0), BuiltinPictures::Logo().GetSize());
    made.minimizeButton = CreateMinimizeButton(wxPoint(550, 0), BuiltinPictures::MinimizeNormal().GetSize());
    made.closeButton = CreateCloseButton(wxPoint(585, 0), BuiltinPictures::CloseNormal().GetSize());
    made.webView = CreateWebView(wxPoint(0, 35), wxSize(620, 315));
    made.fileLabel = CreateFileLabel(wxPoint(20, 370), wxSize(180, 14));
    made.rateLabel = CreateRateLabel(made.rateTemplate, wxPoint(290, 376), wxSize(110, 15));
    made.rateRightEdge = 290 + 110;
    made.remainingLabel = CreateRemainingLabel(made.timeTemplate, wxPoint(408, 376), wxSize(45, 15));
    made.progressGauge =
        CreateProgressGauge(made.progressTemplate, total, downloaded, wxPoint(20, 398), wxSize(444, 20));
    made.downloadButton = CreateDownloadButton(wxPoint(467, 375), BuiltinPictures::ActionNormal().GetSize());
    made.resumeButton = CreateResumeButton(wxPoint(467, 375), BuiltinPictures::ActionNormal().GetSize());
    made.pauseButton = CreatePauseButton(wxPoint(467, 375), BuiltinPictures::PauseNormal().GetSize());
    made.folderText = CreateFolderText(folder, wxPoint(20, 430), wxSize(444, 22));
    made.folderButton = CreateFolderButton(wxPoint(470, 430), wxSize(100, 13));
    made.forumLink = CreateLink("forum_link", wxPoint(22, 475), wxSize(100, 15));
    made.registerLink = CreateLink("register_link", wxPoint(130, 475), wxSize(80, 15));
    parentFrame = nullptr;
    clickTarget = nullptr;
    return made;
}

// Scans the list in order, so with duplicate ids the first control wins. The result points into
// the description's own list: it must not be deleted, and it is good only while that list stays
// unchanged. Null means no description or no such control, and the creators take either as a
// reason to leave the control out.
const ControlDescription* DownloadWindowHelper::FindControl(const wxString& id) const {
    if (!description) return nullptr;
    for (const ControlDescription& control : description->controls) {
        // The false turns off case sensitivity, so "Resume" in a description matches "resume"
        // here.
        if (control.id.IsSameAs(id, false)) return &control;
    }
    return nullptr;
}

// Without a text table the text comes back unchanged, so placeholders then show as written.
wxString DownloadWindowHelper::Expanded(const wxString& text) const { return texts ? texts->ExpandText(text) : text; }

// Gives controls a name for screen readers; the English wording stands in when there is no text
// table.
wxString DownloadWindowHelper::SpokenName(const wxString& key, const wxString& english) const {
    return texts ? texts->GetTextOr(key, english) : english;
}

// The background behind labels without a picture; black when there is no description.
wxColour DownloadWindowHelper::WindowColour() const { return description ? description->colour : *wxBLACK; }

// The frame has no parent, so it is a top-level window of its own. It is only returned here:
// parentFrame is not set, and the other creators need it.
RegularWindow* DownloadWindowHelper::CreateFrame() {
    const wxString title = description ? description->title : wxString();
    return new RegularWindow(nullptr, wxID_ANY, title, BuiltinPictures::FrameSkin(), wxNullIcon);
}

ImageLabel* DownloadWindowHelper::CreateLogo(const wxPoint& position, const wxSize& size) {
    auto* logo = new ImageLabel(parentFrame, wxWindow::NewControlId(), position, size, wxString(), wxNullFont,
                                wxNullColour, kAlignLeft, BuiltinPictures::Logo(), wxNullColour, kLayoutFitText);
    // A picture of the title: read out as the title.
    if (description) SkinAccessible::SetName(logo, description->title);
    return logo;
}

ImageButton* DownloadWindowHelper::CreateMinimizeButton(const wxPoint& position, const wxSize& size) {
    auto* button = new ImageButton(parentFrame, wxWindow::NewControlId(), position, size, wxString(), wxNullFont,
                                   wxNullColour, BuiltinPictures::MinimizeNormal(), wxNullImage,
                                   BuiltinPictures::MinimizeHover(), BuiltinPictures::MinimizePressed(), clickTarget,
                                   kPictureButtonStyle, wxNullColour, wxSize(0, 0));
    button->SetFocusMarkColour(RedColour());
    SkinAccessible::SetName(button, SpokenName("T_MINIMIZE", "Minimize"));
    return button;
}

ImageButton* DownloadWindowHelper::CreateCloseButton(const wxPoint& position, const wxSize& size) {
    auto* button = new ImageButton(parentFrame, wxWindow::NewControlId(), position, size, wxString(), wxNullFont,
                                   wxNullColour, BuiltinPictures::CloseNormal(), wxNullImage,
                                   BuiltinPictures::CloseHover(), BuiltinPictures::ClosePressed(), clickTarget,
                                   kPictureButtonStyle, wxNullColour, wxSize(0, 0));
    button->SetFocusMarkColour(RedColour());
    SkinAccessible::SetName(button, SpokenName("T_CLOSE", "Close"));
    return button;
}

wxWebView* DownloadWindowHelper::CreateWebView(const wxPoint& position, const wxSize& size) {
    const ControlDescription* control = FindControl("webview");
    if (!control) return nullptr;
    // The platform's engine: WebKitGTK here. Without it there is no banner.
    if (!wxWebView::IsBackendAvailable(wxWebViewBackendDefault)) return nullptr;
    wxWebView* view = wxWebView::New(parentFrame, wxWindow::NewControlId(), "about:blank", position, size,
                                     wxWebViewBackendDefault, kWebViewStyle, "wxWebView");
    if (!view) return nullptr;
    // The banner text is used as it stands, without placeholder expansion.
    if (IsWebAddress(control->text)) view->LoadURL(control->text);
    else view->SetPage(control->text, wxString());
    view->Raise();
    view->Show(true);
    return view;
}

// Common form of the file, rate and remaining time labels. It takes the control by reference
// because the callers have already ruled out null.
ImageLabel* DownloadWindowHelper::CreateStatusLabel(const ControlDescription& control, const wxString& label,
                                                   int alignment, const wxPoint& position, const wxSize& size) {
    return new ImageLabel(parentFrame, wxWindow::NewControlId(), position, size, label, control.font, control.colour,
                          alignment, wxNullImage, WindowColour(), kLayoutFitText);
}

ImageLabel* DownloadWindowHelper::CreateFileLabel(const wxPoint& position, const wxSize& size) {
    const ControlDescription* control = FindControl("download_file");
    if (!control) return nullptr;
    ImageLabel* label = CreateStatusLabel(*control, wxString(), kAlignLeft, position, size);
    // The status line: its changes are read out as they come.
    SkinAccessible::Attach(label, SkinAccessible::Role::StatusLabel, wxString());
    label->SetLabel(Expanded(control->text));
    return label;
}

ImageLabel* DownloadWindowHelper::CreateRateLabel(wxString& rateTemplate, const wxPoint& position,
                                                  const wxSize& size) {
    const ControlDescription* control = FindControl("download_rate");
    if (!control) return nullptr;
    rateTemplate = Expanded(control->text);
    // Reads as the rate will: idle is "0 KB/s" in the template's own form.
    return CreateStatusLabel(*control, ProgressFormat::FormatSpeed(rateTemplate, 0), kAlignRight, position, size);
}

ImageLabel* DownloadWindowHelper::CreateRemainingLabel(wxString& timeTemplate, const wxPoint& position,
                                                       const wxSize& size) {
    const ControlDescription* control = FindControl("remaining_time");
    if (!control) return nullptr;
    timeTemplate = Expanded(control->text);
    return CreateStatusLabel(*control, "00:00:00", kAlignRight, position, size);
}

ColorGage* DownloadWindowHelper::CreateProgressGauge(wxString& progressTemplate, uint64_t total, uint64_t downloaded,
                                                     const wxPoint& position, const wxSize& size) {
    const ControlDescription* control = FindControl("progress_text");
    if (!control) return nullptr;
    progressTemplate = Expanded(control->text);
    auto* gauge = new ColorGage(parentFrame, wxWindow::NewControlId(), position, size,
                                ProgressFormat::FormatProgress(progressTemplate, total, downloaded, downloaded == 0),
                                control->font, control->colour, TrackColour(), RedColour(), BorderColour());
    if (total != 0 && downloaded != 0)
        gauge->SetValue(static_cast<int>(static_cast<double>(downloaded) / static_cast<double>(total) * 100.0));
    return gauge;
}

ImageButton* DownloadWindowHelper::CreateActionButton(const ControlDescription& control, const wxImage& normal,
                                                      const wxImage& hover, const wxImage& pressed,
                                                      const wxPoint& position, const wxSize& size) {
    // The label sits a little above the picture's centre.
    return new ImageButton(parentFrame, wxWindow::NewControlId(), position, size, Expanded(control.text),
                           control.font, control.colour, normal, wxNullImage, hover, pressed, clickTarget,
                           kPictureButtonStyle, wxNullColour, wxSize(0, -5));
}

ImageButton* DownloadWindowHelper::CreateDownloadButton(const wxPoint& position, const wxSize& size) {
    const ControlDescription* control = FindControl("download");
    if (!control) return nullptr;
    return CreateActionButton(*control, BuiltinPictures::ActionNormal(), BuiltinPictures::ActionHover(),
                              BuiltinPictures::ActionPressed(), position, size);
}

ImageButton* DownloadWindowHelper::CreateResumeButton(const wxPoint& position, const wxSize& size) {
    const ControlDescription* control = FindControl("resume");
    if (!control) return nullptr;
    return CreateActionButton(*control, BuiltinPictures::ActionNormal(), BuiltinPictures::ActionHover(),
                              BuiltinPictures::ActionPressed(), position, size);
}

ImageButton* DownloadWindowHelper::CreatePauseButton(const wxPoint& position, const wxSize& size) {
    const ControlDescription* control = FindControl("pause");
    if (!control) return nullptr;
    ImageButton* button = CreateActionButton(*control, BuiltinPictures::PauseNormal(), BuiltinPictures::PauseHover(),
                                             BuiltinPictures::PausePressed(), position, size);
    button->Show(false);
    return button;
}

wxTextCtrl* DownloadWindowHelper::CreateFolderText(const wxString& folder, const wxPoint& position,
                                                   const wxSize& size) {
    const ControlDescription* control = FindControl("download_text");
    if (!control) return nullptr;
    auto* text = new wxTextCtrl(parentFrame, wxWindow::NewControlId(), wxString(), position, size, kFolderTextStyle,
                                wxDefaultValidator, "text");
    if (control->font.IsOk()) text->SetFont(control->font);
    text->SetForegroundColour(control->colour);
    text->SetBackgroundColour(DarkBackground());
    text->SetValue(folder);
    SkinAccessible::NameNative(text, SpokenName("T_FOLDER", "Download folder"));
    return text;
}

ImageButton* DownloadWindowHelper::CreateFolderButton(const wxPoint& position, const wxSize& size) {
    const ControlDescription* control = FindControl("download_select");
    if (!control) return nullptr;
    // Text only: no pictures, the window colour behind the label.
    auto* button = new ImageButton(parentFrame, wxWindow::NewControlId(), position, size, Expanded(control->text),
                                   control->font, control->colour, wxNullImage, wxNullImage, wxNullImage,
                                   wxNullImage, clickTarget, 0, WindowColour(), wxSize(0, 0));
    button->SetFocusMarkColour(RedColour());
    return button;
}

SkinLink* DownloadWindowHelper::CreateLink(const wxString& id, const wxPoint& position, const wxSize& size) {
    const ControlDescription* control = FindControl(id);
    if (!control) return nullptr;
    // The generic control: GTK's native link button ignores the link colours.
    auto* link = new SkinLink(parentFrame, wxWindow::NewControlId(), Expanded(control->text),
                              Expanded(control->href), position, size, wxHL_DEFAULT_STYLE, id);
    link->SetBackgroundColour(DarkBackground());
    link->SetNormalColour(control->colour);
    link->SetVisitedColour(control->colour);
    link->SetHoverColour(RedColour());
    link->SetFocusMarkColour(RedColour());
    return link;
}

// Decides whether the banner text is loaded as an address or shown as page content. The schemes
// are compared in lower case only, so any other spelling counts as page content.
bool DownloadWindowHelper::IsWebAddress(const wxString& text) {
    wxString trimmed = text;
    // Trim changes the string it is called on, hence the copy. The first call strips the end and
    // the second the start, so line breaks around an address in the description do not hide its
    // scheme.
    trimmed.Trim(true).Trim(false);
    return trimmed.StartsWith("http://") || trimmed.StartsWith("https://") || trimmed.StartsWith("ftp://");
}
