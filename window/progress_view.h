#pragma once

#include "window/rate_meter.h"

#include <wx/string.h>

#include <cstdint>
#include <optional>

class ColorGage;
class ImageLabel;
class MultiLang;
struct TransferFigures;

// Shows a run's progress: the file and rate labels, the time left and the
// gauge (the dock icon is DesktopPresence's). It only draws; what a
// notification means for the workflow is the window's business. A control that the
// window description lacks is simply not drawn.
class ProgressView {
public:
    struct Controls {
        ImageLabel* fileLabel = nullptr;
        ImageLabel* rateLabel = nullptr;
        ImageLabel* remainingLabel = nullptr;
        ColorGage* gauge = nullptr;
        wxString rateTemplate;
        wxString timeTemplate;
        wxString progressTemplate;
        // Where the rate label's right edge stays as its text grows (left of
        // the time label, which may have grown to the left over it).
        int rateRightEdge = 0;
    };

    explicit ProgressView(const MultiLang* texts);

    void SetControls(const Controls& value);
    // The labels and the gauge for where the run stands.
    void Show(const TransferFigures& figures);
    // The same for a running transfer's progress, whose time left is
    // ShowTransferRate's.
    void ShowProgress(const TransferFigures& figures);
    // The same while extracting: the file label shows label, the rate label
    // is emptied.
    void ShowExtraction(const wxString& label, const TransferFigures& figures);
    // The rate label for a speed, with the limit while there is one (0: none).
    // A speed above the limit reads as the limit.
    void ShowRate(uint64_t speed, uint64_t limit);
    // The rate of a running transfer from its progress figures: measured
    // over RateMeter::kWindow from the bytes done (the transfer's own speed
    // stands until the meter has two readings), and the time left at that
    // rate.
    void ShowTransferRate(const TransferFigures& figures, uint64_t limit);
    // The transfer holds still (paused, reconnecting): the rate reads 0 and
    // the next measurement starts afresh.
    void ShowNoTransfer(uint64_t limit);
    // The rate again with a new limit, when a rate is shown.
    void ShowLimit(uint64_t limit);
    // A short state text in the file label (stopping, for one).
    void ShowState(const wxString& text);
    // A sentence that says how the run ended (a failure, the installed
    // package): in the file label, with the rate and the time left emptied
    // so that it has the line to itself.
    void ShowOutcome(const wxString& text);
    // The whole job, when the figures drawn are one part of it (the
    // download, or the extraction beside it): the gauge fills with the
    // whole, its text keeps the part's bytes. nullopt: the figures drawn
    // are the whole.
    struct Whole {
        uint64_t done = 0;
        uint64_t total = 0;
    };
    void ShowWhole(std::optional<Whole> value);
    // What the rate label shows ("" without the label).
    wxString GetRateText() const;

private:
    // extractionLabel: null unless extracting; transfer: the time left is
    // ShowTransferRate's.
    void Draw(const TransferFigures& figures, const wxString* extractionLabel, bool transfer);
    // The gauge tells a screen reader the speed and the time left too: the
    // labels that show them are no Tab stops.
    void DescribeGauge();
    // Keeps the rate label's right edge where the layout put it, or a gap
    // left of the time label when that one grew over it.
    void PlaceRateLabel();

    const MultiLang* texts;
    Controls controls;
    RateMeter meter;
    uint64_t lastSpeed = 0;
    bool rateShown = false;
    std::optional<Whole> whole;
};
