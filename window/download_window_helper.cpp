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
#include "window/download_window.h"
#include "window/progress_format.h"

#include <wx/textctrl.h>
#include <wx/webview.h>

namespace {

// Fixed colours of the skin (made when used: no toolkit objects before the
// toolkit is up).
wxColour DarkBackground() { return wxColour("#252525"); }
wxColour TrackColour() { return wxColour("#424242"); }
wxColour RedColour() { return wxColour("#F62E2E"); }
wxColour BorderColour() { return wxColour("#252525"); }

constexpr int kAlignLeft = 0;
constexpr int kAlignRight = wxALIGN_RIGHT;
constexpr int kPictureButtonStyle = wxALIGN_CENTER;  // 0x900
constexpr long kWebViewStyle = wxBORDER_NONE;
constexpr long kFolderTextStyle = wxBORDER_NONE | wxTE_READONLY;
constexpr int kLayoutFitText = 1;

}  // namespace

const ControlDescription* DownloadWindowHelper::FindControl(const wxString& id) const {
    if (!description) return nullptr;
    for (const ControlDescription& control : description->controls) {
        if (control.id.IsSameAs(id, false)) return &control;
    }
    return nullptr;
}

wxString DownloadWindowHelper::Expanded(const wxString& text) const { return texts ? texts->ExpandText(text) : text; }

wxString DownloadWindowHelper::SpokenName(const wxString& key, const wxString& english) const {
    return texts ? texts->GetTextOr(key, english) : english;
}

wxColour DownloadWindowHelper::WindowColour() const { return description ? description->colour : *wxBLACK; }

RegularWindow* DownloadWindowHelper::CreateFrame() {
    const wxString title = description ? description->title : wxString();
    return new RegularWindow(nullptr, wxID_ANY, title, BuiltinPictures::FrameSkin(), wxNullIcon);
}

void DownloadWindowHelper::CreateLogo(ImageLabel*& out, const wxPoint& position, const wxSize& size) {
    out = new ImageLabel(parentFrame, wxWindow::NewControlId(), position, size, wxString(), wxNullFont, wxNullColour,
                         kAlignLeft, BuiltinPictures::Logo(), wxNullColour, kLayoutFitText);
    // A picture of the title: read out as the title.
    if (description) SkinAccessible::SetName(out, description->title);
}

void DownloadWindowHelper::CreateMinimizeButton(ImageButton*& out, const wxPoint& position, const wxSize& size) {
    const wxWindowID id = wxWindow::NewControlId();
    out = new ImageButton(parentFrame, id, position, size, wxString(), wxNullFont, wxNullColour,
                          BuiltinPictures::MinimizeNormal(), wxNullImage, BuiltinPictures::MinimizeHover(),
                          BuiltinPictures::MinimizePressed(), owner, kPictureButtonStyle, wxNullColour, wxSize(0, 0));
    out->SetFocusMarkColour(RedColour());
    SkinAccessible::SetName(out, SpokenName("T_MINIMIZE", "Minimize"));
    owner->Bind(wxEVT_BUTTON, &DownloadWindow::OnMinimizeButton, owner, id);
}

void DownloadWindowHelper::CreateCloseButton(ImageButton*& out, const wxPoint& position, const wxSize& size) {
    const wxWindowID id = wxWindow::NewControlId();
    out = new ImageButton(parentFrame, id, position, size, wxString(), wxNullFont, wxNullColour,
                          BuiltinPictures::CloseNormal(), wxNullImage, BuiltinPictures::CloseHover(),
                          BuiltinPictures::ClosePressed(), owner, kPictureButtonStyle, wxNullColour, wxSize(0, 0));
    out->SetFocusMarkColour(RedColour());
    SkinAccessible::SetName(out, SpokenName("T_CLOSE", "Close"));
    owner->Bind(wxEVT_BUTTON, &DownloadWindow::OnCloseButton, owner, id);
}

void DownloadWindowHelper::CreateWebView(wxWebView*& out, const wxPoint& position, const wxSize& size) {
    const ControlDescription* control = FindControl("webview");
    if (!control) return;
    // The platform's engine: WebKitGTK here. Without it there is no banner.
    if (!wxWebView::IsBackendAvailable(wxWebViewBackendDefault)) return;
    wxWebView* view = wxWebView::New(parentFrame, wxWindow::NewControlId(), "about:blank", position, size,
                                     wxWebViewBackendDefault, kWebViewStyle, "wxWebView");
    if (!view) return;
    // The banner text is used as it stands, without placeholder expansion.
    if (IsWebAddress(control->text)) view->LoadURL(control->text);
    else view->SetPage(control->text, wxString());
    view->Raise();
    view->Show(true);
    out = view;
}

ImageLabel* DownloadWindowHelper::CreateStatusLabel(const ControlDescription& control, const wxString& label,
                                                   int alignment, const wxPoint& position, const wxSize& size) {
    return new ImageLabel(parentFrame, wxWindow::NewControlId(), position, size, label, control.font, control.colour,
                          alignment, wxNullImage, WindowColour(), kLayoutFitText);
}

void DownloadWindowHelper::CreateFileLabel(ImageLabel*& out, const wxPoint& position, const wxSize& size) {
    const ControlDescription* control = FindControl("download_file");
    if (!control) return;
    out = CreateStatusLabel(*control, wxString(), kAlignLeft, position, size);
    // The status line: its changes are read out as they come.
    SkinAccessible::Attach(out, SkinAccessible::Role::StatusLabel, wxString());
    out->SetLabel(Expanded(control->text));
}

void DownloadWindowHelper::CreateRateLabel(ImageLabel*& out, wxString& rateTemplate, const wxPoint& position,
                                           const wxSize& size) {
    const ControlDescription* control = FindControl("download_rate");
    if (!control) return;
    rateTemplate = Expanded(control->text);
    // Reads as the rate will: idle is "0 KB/s" in the template's own form.
    out = CreateStatusLabel(*control, ProgressFormat::FormatSpeed(rateTemplate, 0), kAlignRight, position, size);
}

void DownloadWindowHelper::CreateRemainingLabel(ImageLabel*& out, wxString& timeTemplate, const wxPoint& position,
                                                const wxSize& size) {
    const ControlDescription* control = FindControl("remaining_time");
    if (!control) return;
    timeTemplate = Expanded(control->text);
    out = CreateStatusLabel(*control, "00:00:00", kAlignRight, position, size);
}

void DownloadWindowHelper::CreateProgressGauge(ColorGage*& out, wxString& progressTemplate, uint64_t total,
                                               uint64_t downloaded, const wxPoint& position, const wxSize& size) {
    const ControlDescription* control = FindControl("progress_text");
    if (!control) return;
    progressTemplate = Expanded(control->text);
    out = new ColorGage(parentFrame, wxWindow::NewControlId(), position, size,
                        ProgressFormat::FormatProgress(progressTemplate, total, downloaded, downloaded == 0), control->font,
                        control->colour, TrackColour(), RedColour(), BorderColour());
    if (total != 0 && downloaded != 0)
        out->SetValue(static_cast<int>(static_cast<double>(downloaded) / static_cast<double>(total) * 100.0));
}

ImageButton* DownloadWindowHelper::CreateActionButton(const ControlDescription& control, const wxImage& normal,
                                                      const wxImage& hover, const wxImage& pressed,
                                                      const wxPoint& position, const wxSize& size) {
    // The label sits a little above the picture's centre.
    return new ImageButton(parentFrame, wxWindow::NewControlId(), position, size, Expanded(control.text),
                           control.font, control.colour, normal, wxNullImage, hover, pressed, owner,
                           kPictureButtonStyle, wxNullColour, wxSize(0, -5));
}

void DownloadWindowHelper::CreateDownloadButton(ImageButton*& out, const wxPoint& position, const wxSize& size) {
    const ControlDescription* control = FindControl("download");
    if (!control) return;
    out = CreateActionButton(*control, BuiltinPictures::ActionNormal(), BuiltinPictures::ActionHover(),
                             BuiltinPictures::ActionPressed(), position, size);
    owner->Bind(wxEVT_BUTTON, &DownloadWindow::OnDownloadButton, owner, out->GetId());
}

void DownloadWindowHelper::CreateResumeButton(ImageButton*& out, const wxPoint& position, const wxSize& size) {
    const ControlDescription* control = FindControl("resume");
    if (!control) return;
    out = CreateActionButton(*control, BuiltinPictures::ActionNormal(), BuiltinPictures::ActionHover(),
                             BuiltinPictures::ActionPressed(), position, size);
    owner->Bind(wxEVT_BUTTON, &DownloadWindow::OnResumeButton, owner, out->GetId());
}

void DownloadWindowHelper::CreatePauseButton(ImageButton*& out, const wxPoint& position, const wxSize& size) {
    const ControlDescription* control = FindControl("pause");
    if (!control) return;
    out = CreateActionButton(*control, BuiltinPictures::PauseNormal(), BuiltinPictures::PauseHover(),
                             BuiltinPictures::PausePressed(), position, size);
    out->Show(false);
    owner->Bind(wxEVT_BUTTON, &DownloadWindow::OnPauseButton, owner, out->GetId());
}

void DownloadWindowHelper::CreateFolderText(wxTextCtrl*& out, const wxString& folder, const wxPoint& position,
                                            const wxSize& size) {
    const ControlDescription* control = FindControl("download_text");
    if (!control) return;
    out = new wxTextCtrl(parentFrame, wxWindow::NewControlId(), wxString(), position, size, kFolderTextStyle,
                         wxDefaultValidator, "text");
    if (control->font.IsOk()) out->SetFont(control->font);
    out->SetForegroundColour(control->colour);
    out->SetBackgroundColour(DarkBackground());
    out->SetValue(folder);
    SkinAccessible::NameNative(out, SpokenName("T_FOLDER", "Download folder"));
}

void DownloadWindowHelper::CreateFolderButton(ImageButton*& out, const wxPoint& position, const wxSize& size) {
    const ControlDescription* control = FindControl("download_select");
    if (!control) return;
    // Text only: no pictures, the window colour behind the label.
    out = new ImageButton(parentFrame, wxWindow::NewControlId(), position, size, Expanded(control->text),
                          control->font, control->colour, wxNullImage, wxNullImage, wxNullImage, wxNullImage, owner,
                          0, WindowColour(), wxSize(0, 0));
    out->SetFocusMarkColour(RedColour());
    owner->Bind(wxEVT_BUTTON, &DownloadWindow::OnFolderButton, owner, out->GetId());
}

void DownloadWindowHelper::CreateLink(SkinLink*& out, const wxString& id, const wxPoint& position,
                                      const wxSize& size) {
    const ControlDescription* control = FindControl(id);
    if (!control) return;
    // The generic control: GTK's native link button ignores the link colours.
    out = new SkinLink(parentFrame, wxWindow::NewControlId(), Expanded(control->text), Expanded(control->href),
                       position, size, wxHL_DEFAULT_STYLE, id);
    out->SetBackgroundColour(DarkBackground());
    out->SetNormalColour(control->colour);
    out->SetVisitedColour(control->colour);
    out->SetHoverColour(RedColour());
    out->SetFocusMarkColour(RedColour());
}

void DownloadWindowHelper::CreateForumLink(SkinLink*& out, const wxPoint& position, const wxSize& size) {
    CreateLink(out, "forum_link", position, size);
}

void DownloadWindowHelper::CreateRegisterLink(SkinLink*& out, const wxPoint& position, const wxSize& size) {
    CreateLink(out, "register_link", position, size);
}

bool DownloadWindowHelper::IsWebAddress(const wxString& text) {
    wxString trimmed = text;
    trimmed.Trim(true).Trim(false);
    return trimmed.StartsWith("http://") || trimmed.StartsWith("https://") || trimmed.StartsWith("ftp://");
}
