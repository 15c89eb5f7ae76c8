// The skinned window under a Wayland compositor of the test's own (sway,
// headless): where the window is, how it is framed and how it moves are
// read from the compositor itself; input comes from a virtual pointer.
#include "support/wayland_session.h"
#include "widgets/builtin_pictures.h"
#include "widgets/desktop_window.h"
#include "widgets/image_button.h"
#include "widgets/image_label.h"
#include "widgets/regular_window.h"
#include "widgets/skin_drawing.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/dcclient.h>
#include <wx/image.h>
#include <wx/filefn.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/settings.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

void PrintTo(const wxPoint& point, std::ostream* os) { *os << "(" << point.x << ", " << point.y << ")"; }
void PrintTo(const wxSize& size, std::ostream* os) { *os << size.x << "x" << size.y; }

namespace {

WaylandSession* gSession = nullptr;

char gName[] = "brambleton-wayland-test";
char* gArgv[] = {gName, nullptr};
int gArgc = 1;

// Starts the compositor, then the toolkit on it alone (no X display to fall
// back to).
class WaylandEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        gSession = new WaylandSession;
        if (!gSession->Ok()) return;
        setenv("XDG_RUNTIME_DIR", gSession->RuntimeDir().c_str(), 1);
        setenv("WAYLAND_DISPLAY", gSession->Display().c_str(), 1);
        setenv("GDK_BACKEND", "wayland", 1);
        unsetenv("DISPLAY");
        wxApp::SetInstance(new wxApp);
        ASSERT_TRUE(wxEntryStart(gArgc, gArgv)) << "the toolkit cannot open the compositor's display";
        ASSERT_TRUE(wxTheApp->CallOnInit());
        delete wxLog::SetActiveTarget(new wxLogStderr);
        wxInitAllImageHandlers();
        started = true;
    }
    void TearDown() override {
        if (started) wxEntryCleanup();
        delete gSession;
        gSession = nullptr;
    }

private:
    bool started = false;
};

auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new WaylandEnvironment);

void Settle() {
    for (int i = 0; i < 15; ++i) {
        wxTheApp->Yield(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Runs the event loop until done() holds or about five seconds pass.
bool PumpUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 500; ++i) {
        wxTheApp->Yield(true);
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

std::optional<Json::Value> View() {
    Json::Value view = gSession->View(getpid());
    if (view.isNull()) return std::nullopt;
    return view;
}

// Where the compositor shows the window's own surface (its content, below
// any title bar it draws).
wxRect ContentRect(const Json::Value& view) {
    const Json::Value& rect = view["rect"];
    return wxRect(rect["x"].asInt(), rect["y"].asInt(), rect["width"].asInt(), rect["height"].asInt());
}

// The whole output as the compositor shows it; BRAMBLETON_KEEP_SHOT names
// a file to keep it in, to look at.
wxImage Screenshot() {
    char path[] = "/tmp/brambleton-wayland-shot-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return wxImage();
    close(fd);
    wxImage shot;
    if (gSession->Screenshot(path)) {
        shot.LoadFile(path, wxBITMAP_TYPE_PNG);
        const char* keep = std::getenv("BRAMBLETON_KEEP_SHOT");
        if (keep && !wxCopyFile(path, keep)) ADD_FAILURE() << "cannot keep the screenshot in " << keep;
    }
    unlink(path);
    return shot;
}

class WaylandWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gSession || !gSession->Ok()) {
            GTEST_SKIP() << "no Wayland compositor: " << (gSession ? gSession->Failure() : "none started");
        }
        ASSERT_TRUE(wxTheApp) << "the toolkit did not start on the compositor";
        frame = new RegularWindow(nullptr, wxID_ANY, "wayland", BuiltinPictures::FrameSkin(), wxNullIcon);
    }
    void TearDown() override {
        if (!frame) return;  // skipped
        frame->Destroy();
        Settle();
    }

    // Shows the frame and waits until the compositor has mapped it at its
    // full size.
    Json::Value ShowAndFind() {
        // The pointer out of the way of what the screenshots read.
        gSession->PointerTo(5, 5);
        DesktopWindow::Centre(frame);
        frame->Show();
        std::optional<Json::Value> view;
        PumpUntil([&] {
            view = View();
            return view && ContentRect(*view).GetSize() == frame->GetSize();
        });
        Settle();
        view = View();
        if (!view) ADD_FAILURE() << "the compositor does not list the window";
        return view ? *view : Json::Value();
    }

    // Presses at start, moves by delta in steps as a hand would, releases.
    void Drag(const wxPoint& start, const wxSize& delta) {
        gSession->PointerTo(start.x, start.y);
        Settle();
        gSession->PointerButton(true);
        Settle();
        for (int step = 1; step <= 5; ++step) {
            gSession->PointerTo(start.x + delta.x * step / 5, start.y + delta.y * step / 5);
            Settle();
        }
        gSession->PointerButton(false);
        Settle();
    }

    // The window's place as the compositor reports it, once it is at want
    // (or after a few seconds).
    wxPoint PlaceOnceAt(const wxPoint& want) {
        wxPoint place(-1, -1);
        PumpUntil([&] {
            if (auto view = View()) place = ContentRect(*view).GetPosition();
            return place == want;
        });
        return place;
    }

    RegularWindow* frame = nullptr;
};

TEST_F(WaylandWindowTest, CompositorDrawsNoFrameOverTheSkin) {
    ASSERT_FALSE(DesktopWindow::KnowsPositions());
    const Json::Value view = ShowAndFind();
    ASSERT_FALSE(view.isNull());
    // The client draws its own frame: no title bar or border of the
    // compositor's around or over it.
    EXPECT_EQ(view["border"].asString(), "csd");
    EXPECT_EQ(view["deco_rect"]["height"].asInt(), 0);
    EXPECT_EQ(view["type"].asString(), "floating_con");
    const wxRect content = ContentRect(view);
    EXPECT_EQ(content.GetSize(), wxSize(620, 500));

    // What the output shows there is the skin, from its first row on.
    const wxImage shot = Screenshot();
    ASSERT_TRUE(shot.IsOk());
    const wxImage skin = BuiltinPictures::FrameSkin();
    for (const wxPoint& at : {wxPoint(200, 0), wxPoint(300, 2), wxPoint(300, 200), wxPoint(10, 480)}) {
        SCOPED_TRACE(testing::PrintToString(at));
        const wxPoint onScreen = content.GetPosition() + at;
        EXPECT_EQ(shot.GetRed(onScreen.x, onScreen.y), skin.GetRed(at.x, at.y));
        EXPECT_EQ(shot.GetGreen(onScreen.x, onScreen.y), skin.GetGreen(at.x, at.y));
        EXPECT_EQ(shot.GetBlue(onScreen.x, onScreen.y), skin.GetBlue(at.x, at.y));
    }
    // Just above the window: the bare output as in its far corner, no title
    // bar or border.
    const wxPoint above = content.GetPosition() + wxSize(300, -3);
    const wxPoint corner(shot.GetWidth() - 2, shot.GetHeight() - 2);
    ASSERT_GE(above.y, 0);
    EXPECT_EQ(shot.GetRed(above.x, above.y), shot.GetRed(corner.x, corner.y));
    EXPECT_EQ(shot.GetGreen(above.x, above.y), shot.GetGreen(corner.x, corner.y));
    EXPECT_EQ(shot.GetBlue(above.x, above.y), shot.GetBlue(corner.x, corner.y));
}

TEST_F(WaylandWindowTest, DragMovesTheWindowThroughBackgroundAndLabelOnly) {
    ImageLabel* label = new ImageLabel(frame, wxID_ANY, wxPoint(20, 370), wxSize(180, 14), "file.zip", wxNullFont,
                                       *wxWHITE, 0, wxNullImage, wxColour(0x30, 0x30, 0x30), 1);
    new ImageButton(frame, wxID_ANY, wxPoint(467, 375), wxSize(135, 47), "Pause", wxNullFont, *wxWHITE,
                    BuiltinPictures::PauseNormal(), wxNullImage, BuiltinPictures::PauseHover(),
                    BuiltinPictures::PausePressed(), frame, wxALIGN_CENTER, wxNullColour, wxSize(0, -5));
    const Json::Value view = ShowAndFind();
    ASSERT_FALSE(view.isNull());
    wxPoint place = ContentRect(view).GetPosition();

    struct Case {
        const char* name;
        wxPoint grab;  // in the frame
        wxSize delta;
        bool moves;
    };
    const Case cases[] = {
        {"background", wxPoint(300, 460), wxSize(60, 40), true},
        {"label", label->GetPosition() + wxSize(90, 7), wxSize(-45, 25), true},
        {"button", wxPoint(530, 395), wxSize(40, 20), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Drag(place + c.grab, c.delta);
        const wxPoint want = c.moves ? place + c.delta : place;
        // Given time to move wrongly as well.
        if (!c.moves) PumpUntil([] { return false; });
        EXPECT_EQ(PlaceOnceAt(want), want);
        place = PlaceOnceAt(want);
    }
}

// The time label of the layout, right-aligned in 45 pixels beside the action
// button, with the fonts this desktop really draws with: it grows to its
// text to the left and no ink reaches the button's side.
TEST_F(WaylandWindowTest, RightAlignedLabelFitsItsTextLeftOfItsEdge) {
    const wxFont larger = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT).Scaled(1.4f);
    struct Case {
        const char* name;
        wxFont font;
        const char* text;
    };
    const Case cases[] = {
        {"default font", wxNullFont, "00:00:00"},
        {"larger font", larger, "00:00:00"},
        {"hundreds of hours", wxNullFont, "596:31:23"},
    };
    const wxColour background(0x30, 0x30, 0x30);
    const wxRect slot(408, 376, 45, 15);
    std::vector<ImageLabel*> labels;
    int y = slot.y;
    for (const Case& c : cases) {
        labels.push_back(new ImageLabel(frame, wxID_ANY, wxPoint(slot.x, y), slot.GetSize(), c.text, c.font,
                                        *wxWHITE, wxALIGN_RIGHT, wxNullImage, background, ImageLabel::kFitText));
        y += 40;
    }
    const Json::Value view = ShowAndFind();
    ASSERT_FALSE(view.isNull());
    const wxImage shot = Screenshot();
    ASSERT_TRUE(shot.IsOk());
    const wxPoint origin = ContentRect(view).GetPosition();
    for (size_t i = 0; i < labels.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        ImageLabel* label = labels[i];
        const wxSize text = MeasureLabelExtent(*label, c.font, c.text);
        const wxRect box = label->GetRect();
        EXPECT_GE(box.width, text.x);
        EXPECT_GE(box.height, std::max(slot.height, text.y));
        EXPECT_EQ(box.GetRight(), slot.GetRight());
        // Ink only inside the label; right of its edge the skin is bare.
        int inkRight = -1;
        for (int py = box.y; py <= box.GetBottom(); ++py) {
            for (int px = box.x - 10; px < 467; ++px) {
                const wxPoint at = origin + wxSize(px, py);
                const bool bright = shot.GetRed(at.x, at.y) > 0x80;
                if (!bright) continue;
                inkRight = std::max(inkRight, px);
                EXPECT_GE(px, box.x) << "ink left of the label at " << px;
            }
        }
        EXPECT_GT(inkRight, box.x);
        EXPECT_LE(inkRight, slot.GetRight());
    }
}

}  // namespace
