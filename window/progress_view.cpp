/*
 * Draws transfer figures into whichever controls the layout supplied, checking each pointer before
 * use. Show, ShowProgress and ShowExtraction all go through Draw, which fills the file label and
 * the gauge. During a transfer Draw leaves the time label alone, and ShowTransferRate fills it
 * from the metered rate. Whatever changes the rate or time text also refreshes the gauge's
 * description, and moves the rate label where the two could collide. The last rate and whether one
 * is on show are remembered, so that a new limit can redraw it.
 */
#include "window/progress_view.h"

#include "config/multi_lang.h"
#include "config/resumer_info.h"
#include "config/speed_text.h"
#include "download/transfer_figures.h"
#include "widgets/color_gage.h"
#include "widgets/image_label.h"
#include "widgets/skin_accessible.h"
#include "window/progress_format.h"

#include <algorithm>

namespace {

// Borrows the percent rule of TransferFigures, so the whole job and a single part are rounded
// alike.
int WholePercent(const ProgressView::Whole& whole) {
    TransferFigures figures;
    figures.totalDone = whole.done;
    figures.totalSize = whole.total;
    return figures.Percent();
}

}  // namespace

ProgressView::ProgressView(const MultiLang* texts_) : texts(texts_) {}

void ProgressView::ShowWhole(std::optional<Whole> value) {
    // Kept for later calls of Draw too; clearing it leaves the gauge as it is until the next one.
    whole = value;
    if (whole && controls.gauge) controls.gauge->SetValue(WholePercent(*whole));
}

void ProgressView::SetControls(const Controls& value) {
    controls = value;
    PlaceRateLabel();
}

void ProgressView::Show(const TransferFigures& figures) { Draw(figures, nullptr, false); }

void ProgressView::ShowProgress(const TransferFigures& figures) { Draw(figures, nullptr, true); }

void ProgressView::ShowExtraction(const wxString& label, const TransferFigures& figures) {
    Draw(figures, &label, false);
}

void ProgressView::Draw(const TransferFigures& figures, const wxString* extractionLabel, bool transfer) {
    if (controls.fileLabel) {
        const wxString name = ResumerInfo::FileNameOfUrl(figures.fileUrl);
        // Progress comes often and the name seldom changes, so the label is set only when it
        // differs.
        if (controls.fileLabel->GetLabel() != name) controls.fileLabel->SetLabel(name);
    }
    if (extractionLabel) {
        if (controls.fileLabel) controls.fileLabel->SetLabel(*extractionLabel);
        if (controls.rateLabel) controls.rateLabel->SetLabel(wxString());
        // Keeps ShowLimit from writing a rate back into the emptied label while extracting.
        rateShown = false;
    }
    if (controls.gauge) {
        controls.gauge->SetValueAndText(whole ? WholePercent(*whole) : figures.Percent(),
                                        ProgressFormat::FormatProgress(controls.progressTemplate, figures.totalSize,
                                                                       figures.totalDone, figures.totalDone == 0));
    }
    // For a running transfer the figures' own estimate would alternate with the one
    // ShowTransferRate works out from the measured rate.
    if (controls.remainingLabel && !transfer) {
        controls.remainingLabel->Show();
        const uint64_t remaining = figures.RemainingMillis();
        controls.remainingLabel->SetLabel(
            remaining != 0 ? ProgressFormat::FormatRemainingTime(controls.timeTemplate, remaining) : wxString());
        PlaceRateLabel();
    }
    DescribeGauge();
}

void ProgressView::ShowTransferRate(const TransferFigures& figures, uint64_t limit) {
    const uint64_t done = figures.totalDone;
    const uint64_t total = figures.totalSize;
    // The reading goes in before the rate is taken, so the rate covers the newest bytes.
    meter.Add(done, RateMeter::Clock::now());
    const uint64_t rate = meter.Rate(limit, figures.speed);
    ShowRate(rate, limit);
    if (!controls.remainingLabel) return;
    controls.remainingLabel->Show();
    // The same rate as shown, so the two agree (the transfer's own figure
    // can be far above the limit right after a burst).
    const uint64_t remaining = rate != 0 && total != 0 && done <= total ? (total - done) * 1000 / rate : 0;
    // With 3,000,000 bytes left at 1,500,000 per second, 3,000,000 * 1000 / 1,500,000 gives 2000
    // ms. A rate of 0, an unknown total or a done count past the total gives 0 and an empty label;
    // the last check also keeps the unsigned subtraction from wrapping.
    controls.remainingLabel->SetLabel(
        remaining != 0 ? ProgressFormat::FormatRemainingTime(controls.timeTemplate, remaining) : wxString());
    // ShowRate has placed the label already, but the time label's text has changed since, and its
    // left edge may have moved with it.
    PlaceRateLabel();
    DescribeGauge();
}

void ProgressView::DescribeGauge() {
    if (!controls.gauge) return;
    wxString description;
    for (const ImageLabel* label : {controls.rateLabel, controls.remainingLabel}) {
        // Missing and empty labels are skipped, so the comma appears only between two texts.
        if (!label || label->GetLabel().empty()) continue;
        if (!description.empty()) description += ", ";
        description += label->GetLabel();
    }
    SkinAccessible::SetDescription(controls.gauge, description);
}

void ProgressView::ShowNoTransfer(uint64_t limit) {
    meter.Reset();
    ShowRate(0, limit);
}

void ProgressView::ShowRate(uint64_t speed, uint64_t limit) {
    if (limit != 0 && speed > limit) speed = limit;
    // Stored after the cut: 900 shown under a limit of 500 is kept as 500, and ShowLimit(800) then
    // still shows 500 until a new rate comes. Stored before the label check, so the state holds
    // without a label too.
    lastSpeed = speed;
    rateShown = true;
    ImageLabel* label = controls.rateLabel;
    if (!label) return;
    label->Show();
    wxString text = ProgressFormat::FormatSpeed(controls.rateTemplate, speed);
    if (limit != 0) {
        wxString limitText = texts->GetTextOr("S_RATE_LIMIT", "(limit #{limit})");
        limitText.Replace("#{limit}", SpeedText::Format(limit));
        text += " " + limitText;
    }
    label->SetLabel(text);
    PlaceRateLabel();
    DescribeGauge();
}

void ProgressView::PlaceRateLabel() {
    ImageLabel* label = controls.rateLabel;
    if (!label) return;
    // The gap between the two labels in the layout.
    constexpr int kGap = 8;
    int edge = controls.rateRightEdge;
    // With a right edge of 300 and the time label at x 280, the edge becomes min(300, 272) = 272,
    // and a label 100 wide moves to x 172.
    if (controls.remainingLabel) edge = std::min(edge, controls.remainingLabel->GetPosition().x - kGap);
    const wxRect box = label->GetRect();
    // GetRight is the last pixel inside the box, hence the + 1. A label already in place is not
    // moved.
    if (box.GetRight() + 1 != edge) label->Move(edge - box.width, box.y);
}

void ProgressView::ShowLimit(uint64_t limit) {
    if (rateShown) ShowRate(lastSpeed, limit);
}

void ProgressView::ShowState(const wxString& text) {
    if (controls.fileLabel) controls.fileLabel->SetLabel(text);
    if (controls.remainingLabel) controls.remainingLabel->SetLabel(wxString());
    DescribeGauge();
}

void ProgressView::ShowOutcome(const wxString& text) {
    meter.Reset();
    // A limit changed after the end must not bring the rate label back over the sentence.
    rateShown = false;
    // The file label grows over the rate and time labels' places; they go
    // out of its way (they paint their background over what lies below).
    for (ImageLabel* label : {controls.rateLabel, controls.remainingLabel}) {
        if (!label) continue;
        label->SetLabel(wxString());
        // ShowRate, ShowTransferRate and Draw show them again when the next run has figures for
        // them.
        label->Hide();
    }
    // Comes last, so that the gauge's description is built from the emptied labels.
    ShowState(text);
}

wxString ProgressView::GetRateText() const {
    return controls.rateLabel ? controls.rateLabel->GetLabel() : wxString();
}
