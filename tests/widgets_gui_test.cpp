// The skinned widgets in a real frame on the X display: pixels are read back
// from the screen, input goes through the X test extension.
#include "support/wx_environment.h"
#include "widgets/builtin_pictures.h"
#include "widgets/color_gage.h"
#include "widgets/image_button.h"
#include "widgets/image_label.h"
#include "widgets/skin_drawing.h"
#include "widgets/memory_image.h"
#include "widgets/regular_window.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/mstream.h>
#include <wx/settings.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

// Readable colours in failure messages.
void PrintTo(const wxColour& colour, std::ostream* os) {
    *os << colour.GetAsString(wxC2S_HTML_SYNTAX);
}
// These printers have to stay in the global namespace, where the wx types live: the test library
// finds them by argument-dependent lookup, which would not see them inside the unnamed namespace
// below.
void PrintTo(const wxSize& size, std::ostream* os) { *os << size.x << "x" << size.y; }
void PrintTo(const wxPoint& point, std::ostream* os) { *os << "(" << point.x << ", " << point.y << ")"; }

namespace {

// The variable exists so that the registration runs during static initialisation, before the tests
// start. The test library takes ownership of the environment, so nothing here deletes it.
auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new WxGuiEnvironment);

// Leaves the top left of the screen free: the pointer is parked at (5, 5), and one test compares
// the strip from (0, 0) to (199, 19) before and after drawing. The 620 x 500 frame then covers x
// 100 to 719 and y 80 to 579.
const wxPoint kFrameOrigin(100, 80);
const wxColour kSkinGrey(0x25, 0x25, 0x25);

// Runs the event loop until done() holds or about two seconds pass; returns done().
bool PumpUntil(const std::function<bool()>& done) {
    // 200 rounds of 10 ms make the two seconds, plus whatever the handlers take. Passing true to
    // Yield makes a nested call return quietly instead of raising a toolkit assertion, which would
    // fail the test here.
    for (int i = 0; i < 200; ++i) {
        wxTheApp->Yield(true);
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last look, since the condition may have come true during the final sleep.
    return done();
}

// Lets pending X events and paints settle.
void Settle() {
    // A fixed wait of at least 150 ms rather than a condition: many tests check that nothing was
    // drawn or moved, and there is no event to wait for in that case.
    for (int i = 0; i < 15; ++i) {
        wxTheApp->Yield(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// What the X server shows in rect (screen coordinates), read with XGetImage
// on a connection of our own. (A wxScreenDC blit can return an earlier
// picture of the screen with GTK 3.) Xlib is opened at run time because the
// test links only what the toolkit needs.
class ScreenReader {
public:
    // Any failure here leaves display null and is not reported yet. Capture reports it in the test
    // that wanted the picture, because a constructor run from a function's static could not tell
    // which test that is.
    ScreenReader() {
        // cppcheck-suppress noDestructor ; never closed, as said below
        library = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!library) return;
        open = reinterpret_cast<OpenFn>(dlsym(library, "XOpenDisplay"));
        getImage = reinterpret_cast<GetImageFn>(dlsym(library, "XGetImage"));
        if (open && getImage) display = open(nullptr);
    }
    // Never closed: the process ends with the test binary.
    ScreenReader(const ScreenReader&) = delete;
    ScreenReader& operator=(const ScreenReader&) = delete;

    // On failure the result still has the size asked for, so callers may go on reading pixels
    // without leaving the image; the failure recorded here already marks the test as failed.
    wxImage Capture(const wxRect& rect) {
        wxImage image(rect.width, rect.height);
        if (!display) {
            ADD_FAILURE() << "cannot read the X screen";
            return image;
        }
        // The rectangle has to lie wholly on the screen. Otherwise the server answers with an
        // error, and Xlib's default error handler ends the process instead of returning null. A
        // test that places windows further out needs a larger display.
        XImage* shot = getImage(display, DefaultRootWindow(display), rect.x, rect.y, rect.width, rect.height,
                                AllPlanes, ZPixmap);
        if (!shot) {
            ADD_FAILURE() << "XGetImage failed";
            return image;
        }
        for (int y = 0; y < rect.height; ++y) {
            for (int x = 0; x < rect.width; ++x) {
                // XGetPixel and XDestroyImage are macros that call through function pointers kept
                // in the XImage, so they work although the test is not linked with Xlib. That is
                // why just two functions are looked up above.
                const unsigned long pixel = XGetPixel(shot, x, y);
                // Assumes a true-colour screen with eight bits per channel and red on top: the
                // pixel 0xF62E2E becomes red 0xF6, green 0x2E, blue 0x2E. On a display of another
                // depth the colour comparisons would not hold.
                image.SetRGB(x, y, (pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF);
            }
        }
        XDestroyImage(shot);
        return image;
    }

private:
    using OpenFn = Display* (*)(const char*);
    using GetImageFn = XImage* (*)(Display*, Drawable, int, int, unsigned, unsigned, unsigned long, int);
    void* library = nullptr;
    OpenFn open = nullptr;
    GetImageFn getImage = nullptr;
    Display* display = nullptr;
};

wxImage CaptureScreen(const wxRect& rect) {
    // Opened at the first capture, when the environment has already set up the display, and then
    // shared by all tests of the process.
    static ScreenReader reader;
    return reader.Capture(rect);
}

wxImage CaptureWindow(wxWindow* window) {
    // Reads the place on the screen where the window is, not the window's own buffer, so anything
    // lying on top of it would be in the picture too. Tests therefore keep their windows apart and
    // the pointer out of the way.
    return CaptureScreen(wxRect(window->GetScreenPosition(), window->GetSize()));
}

wxColour PixelAt(const wxImage& image, int x, int y) {
    return wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y));
}

// Number of pixels of colour in rect of image.
int CountColour(const wxImage& image, const wxRect& rect, const wxColour& colour) {
    int count = 0;
    // GetBottom and GetRight name the last row and column inside the rectangle, hence the + 1. For
    // wxRect(0, 10, 200, 1) the loops visit row 10 alone and columns 0 to 199. The rectangle must
    // lie inside the image, as nothing is clipped here.
    for (int y = rect.y; y < rect.GetBottom() + 1; ++y) {
        for (int x = rect.x; x < rect.GetRight() + 1; ++x) {
            if (PixelAt(image, x, y) == colour) ++count;
        }
    }
    return count;
}

bool AllColour(const wxImage& image, const wxRect& rect, const wxColour& colour) {
    return CountColour(image, rect, colour) == rect.width * rect.height;
}

// Bounding box of the pixels that differ from background, empty if none.
wxRect InkBox(const wxImage& image, const wxColour& background) {
    // The start values are outside the image on the far side, so the first differing pixel sets
    // all four edges. If right is still -1 at the end, no pixel differed.
    int left = image.GetWidth(), top = image.GetHeight(), right = -1, bottom = -1;
    for (int y = 0; y < image.GetHeight(); ++y) {
        for (int x = 0; x < image.GetWidth(); ++x) {
            if (PixelAt(image, x, y) == background) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    if (right < 0) return wxRect();
    // Both corners belong to the box: ink from column 3 to column 7 gives a width of 5, and
    // GetRight() returns 7 again.
    return wxRect(wxPoint(left, top), wxPoint(right, bottom));
}

wxImage Plain(int width, int height, const wxColour& colour) {
    wxImage image(width, height);
    image.SetRGB(wxRect(0, 0, width, height), colour.Red(), colour.Green(), colour.Blue());
    return image;
}

// Every toolkit assertion fails the running test instead of being ignored.
void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                  const wxString& msg) {
    // A non-fatal failure, because the handler runs deep inside toolkit code, where the test body
    // cannot be left. The test goes on and is reported as failed.
    ADD_FAILURE() << "wx assertion " << cond << " (" << msg << ") in " << func << " at " << file << ":"
                  << line;
}

// A shown skinned frame at a fixed place, and an event sink for clicks.
class WidgetsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Installed before the frame is built, so that assertions raised by the constructor count
        // as well.
        wxSetAssertHandler(FailOnAssert);
        frame = new RegularWindow(nullptr, wxID_ANY, "widgets", BuiltinPictures::FrameSkin(), wxNullIcon);
        frame->Move(kFrameOrigin);
        frame->Show();
        // A fatal failure leaves SetUp at this point with frame already set. TearDown still runs
        // then and can destroy it.
        ASSERT_TRUE(PumpUntil([this] { return frame->IsShownOnScreen(); }));
        Settle();
        // Park the pointer away from every widget.
        simulator.MouseMove(5, 5);
        Settle();
    }

    void TearDown() override {
        // Destroy only schedules the deletion of a top-level window; the Settle after it runs the
        // loop that carries it out, children included. The handler is removed last so that
        // assertions during the destruction still fail this test.
        if (frame) frame->Destroy();
        Settle();
        wxSetAssertHandler(nullptr);
    }

    // Screen point of a point in window's client area.
    static wxPoint At(wxWindow* window, int x, int y) { return window->ClientToScreen(wxPoint(x, y)); }

    void MoveTo(const wxPoint& screen) {
        // The simulated input travels through the X server and comes back as ordinary events.
        // Without the Settle the next step would run before the widgets had seen the pointer
        // arrive, and their state would lag behind.
        simulator.MouseMove(screen);
        Settle();
    }
    void Press(int button = wxMOUSE_BTN_LEFT) {
        simulator.MouseDown(button);
        Settle();
    }
    void Release(int button = wxMOUSE_BTN_LEFT) {
        simulator.MouseUp(button);
        Settle();
    }
    // Drags from start by delta in small steps, as a hand would.
    void Drag(const wxPoint& start, const wxSize& delta, int button = wxMOUSE_BTN_LEFT) {
        MoveTo(start);
        Press(button);
        // A delta of (30, 10) goes through (6, 2), (12, 4), (18, 6), (24, 8) and (30, 10). Each
        // step is reckoned from start, so rounding does not add up and the last one lands exactly
        // on the full delta.
        for (int step = 1; step <= 5; ++step) {
            MoveTo(start + wxSize(delta.x * step / 5, delta.y * step / 5));
        }
        Release(button);
    }

    // Owned by the toolkit: it goes through Destroy in TearDown, never through delete. Widgets
    // created with it as parent go with it, which is why many tests leave theirs alone.
    RegularWindow* frame = nullptr;
    wxUIActionSimulator simulator;
};

// ---------------------------------------------------------------------------
// Pictures built into the program

TEST(BuiltinPicturesTest, EveryPictureDecodesWithItsSize) {
    struct Case {
        const char* name;
        wxImage (*load)();
        int width;
        int height;
    };
    const Case cases[] = {
        {"frame skin", &BuiltinPictures::FrameSkin, 620, 500},
        {"logo", &BuiltinPictures::Logo, 101, 30},
        {"minimize normal", &BuiltinPictures::MinimizeNormal, 35, 35},
        {"minimize hover", &BuiltinPictures::MinimizeHover, 35, 35},
        {"minimize pressed", &BuiltinPictures::MinimizePressed, 35, 35},
        {"close normal", &BuiltinPictures::CloseNormal, 35, 35},
        {"close hover", &BuiltinPictures::CloseHover, 35, 35},
        {"close pressed", &BuiltinPictures::ClosePressed, 35, 35},
        {"pause normal", &BuiltinPictures::PauseNormal, 135, 47},
        {"pause hover", &BuiltinPictures::PauseHover, 135, 47},
        {"pause pressed", &BuiltinPictures::PausePressed, 135, 47},
        {"action normal", &BuiltinPictures::ActionNormal, 135, 47},
        {"action hover", &BuiltinPictures::ActionHover, 135, 47},
        {"action pressed", &BuiltinPictures::ActionPressed, 135, 47},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const wxImage image = c.load();
        // Fatal, since the size of an invalid image must not be asked for. The first picture that
        // fails to decode thus ends the whole table.
        ASSERT_TRUE(image.IsOk());
        EXPECT_EQ(image.GetWidth(), c.width);
        EXPECT_EQ(image.GetHeight(), c.height);
    }
    // The three looks of a button differ from each other.
    EXPECT_NE(PixelAt(BuiltinPictures::CloseNormal(), 2, 2), PixelAt(BuiltinPictures::CloseHover(), 2, 2));
    EXPECT_NE(PixelAt(BuiltinPictures::ActionHover(), 2, 2), PixelAt(BuiltinPictures::ActionPressed(), 2, 2));
}

TEST(BuiltinPicturesTest, LogoIsJpegAndSkinIsPng) {
    const wxImage logo = BuiltinPictures::Logo();
    const wxImage skin = BuiltinPictures::FrameSkin();
    // The image type is set by the handler that decoded the data, so this tells the format of the
    // built-in bytes themselves.
    EXPECT_EQ(logo.GetType(), wxBITMAP_TYPE_JPEG);
    EXPECT_EQ(skin.GetType(), wxBITMAP_TYPE_PNG);
    // Ties kSkinGrey to the real skin. Later tests take that colour for bare frame around and
    // beneath the widgets, so a changed skin should fail here first.
    EXPECT_EQ(PixelAt(skin, 300, 250), kSkinGrey);
}

TEST(BuiltinPicturesTest, DefaultIconHoldsTwo32PixelImages) {
    ASSERT_EQ(BuiltinPictures::DefaultIconSize(), 5494u);
    wxMemoryInputStream stream(BuiltinPictures::DefaultIconData(), BuiltinPictures::DefaultIconSize());
    EXPECT_EQ(wxImage::GetImageCount(stream, wxBITMAP_TYPE_ICO), 2);
    for (int index = 0; index < 2; ++index) {
        SCOPED_TRACE(index);
        // A new stream for each index, so that every load begins at the first byte, whatever the
        // previous read consumed.
        wxMemoryInputStream one(BuiltinPictures::DefaultIconData(), BuiltinPictures::DefaultIconSize());
        wxImage image(one, wxBITMAP_TYPE_ICO, index);
        ASSERT_TRUE(image.IsOk());
        EXPECT_EQ(image.GetWidth(), 32);
        EXPECT_EQ(image.GetHeight(), 32);
        EXPECT_TRUE(image.HasMask() || image.HasAlpha());
    }
    const wxIcon icon = LoadIconFromMemory(BuiltinPictures::DefaultIconData(), BuiltinPictures::DefaultIconSize());
    ASSERT_TRUE(icon.IsOk());
    EXPECT_EQ(icon.GetWidth(), 32);
    EXPECT_EQ(icon.GetHeight(), 32);
}

TEST(BuiltinPicturesTest, BytesThatAreNoPictureGiveInvalidResults) {
    // The size passed includes the terminating zero. The last check covers the other extreme, no
    // data at all, which has to give an invalid image as well.
    const char garbage[] = "certainly not a picture";
    EXPECT_FALSE(LoadImageFromMemory(garbage, sizeof garbage).IsOk());
    EXPECT_FALSE(LoadIconFromMemory(garbage, sizeof garbage).IsOk());
    EXPECT_FALSE(LoadImageFromMemory(nullptr, 0).IsOk());
}

// ---------------------------------------------------------------------------
// Skinned frame

TEST_F(WidgetsTest, SkinFillsBorderlessFrame) {
    // Equal outer and client sizes, together with a screen position equal to the one asked for,
    // show that no window manager border or title bar was added. The pixel coordinates in the
    // other tests count on this.
    EXPECT_EQ(frame->GetSize(), wxSize(620, 500));
    EXPECT_EQ(frame->GetClientSize(), wxSize(620, 500));
    EXPECT_EQ(frame->GetScreenPosition(), kFrameOrigin);
    EXPECT_EQ(frame->GetName(), "frame");

    const wxImage shown = CaptureWindow(frame);
    const wxImage skin = BuiltinPictures::FrameSkin();
    // Counts the mismatches and checks once. An expectation for each of the 310,000 pixels would
    // bury the result if the frame were shifted by a single row.
    int differing = 0;
    for (int y = 0; y < 500; ++y) {
        for (int x = 0; x < 620; ++x) {
            if (PixelAt(shown, x, y) != PixelAt(skin, x, y)) ++differing;
        }
    }
    EXPECT_EQ(differing, 0);
}

TEST_F(WidgetsTest, InvalidIconGivesBuiltinIcon) {
    const wxIcon builtin = frame->GetIcon();
    ASSERT_TRUE(builtin.IsOk());
    EXPECT_EQ(builtin.GetWidth(), 32);
    EXPECT_EQ(PixelAt(builtin.ConvertToImage(), 16, 16), wxColour(0xF6, 0x2E, 0x2E));

    wxIcon own;
    own.CopyFromBitmap(wxBitmap(Plain(32, 32, *wxBLUE)));
    // Never shown, as its icon and size can be read without that. It is not the fixture's frame,
    // so it needs its own Destroy.
    RegularWindow* other = new RegularWindow(nullptr, wxID_ANY, "own icon", Plain(40, 30, *wxRED), own);
    EXPECT_EQ(PixelAt(other->GetIcon().ConvertToImage(), 16, 16), *wxBLUE);
    EXPECT_EQ(other->GetSize(), wxSize(40, 30));
    other->Destroy();
}

TEST_F(WidgetsTest, InvalidSkinGivesEmptyFrame) {
    // GTK keeps a window at least 1 x 1 pixel large.
    RegularWindow* empty = new RegularWindow(nullptr, wxID_ANY, "no skin", wxNullImage, wxNullIcon);
    EXPECT_LE(empty->GetSize().x, 1);
    EXPECT_LE(empty->GetSize().y, 1);
    empty->Destroy();
}

// ---------------------------------------------------------------------------
// Progress gauge

const wxColour kTrack(0x42, 0x42, 0x42);
// This red also appears in the middle of the built-in icon, and the label test of the action
// button uses it as the face of that picture.
const wxColour kBar(0xF6, 0x2E, 0x2E);
const wxColour kBorder(0x25, 0x25, 0x25);

TEST_F(WidgetsTest, GaugeBarIsProportional) {
    ColorGage* gauge = new ColorGage(frame, wxID_ANY, wxPoint(20, 100), wxSize(200, 20), wxEmptyString,
                                     wxNullFont, wxNullColour, kTrack, kBar, kBorder);
    Settle();
    EXPECT_EQ(gauge->GetName(), "panel");
    struct Case {
        int percent;
        int barWidth;
    };
    // The order goes down as well as up, so that remains of a longer bar would show. For 25
    // percent of 200 pixels the bar is 50 wide: outline at columns 0 and 49, bar colour in the 48
    // between.
    const Case cases[] = {{50, 100}, {0, 0}, {100, 200}, {25, 50}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.percent);
        gauge->SetValue(c.percent);
        Settle();
        const wxImage shown = CaptureWindow(gauge);
        // Inside the outlines: bar colour over barWidth - 2 pixels, track after it.
        EXPECT_EQ(CountColour(shown, wxRect(0, 10, 200, 1), kBar), std::max(0, c.barWidth - 2));
        // The track runs from column barWidth to 198, with the outline at 199: for a bar of 50
        // that is 200 - 50 - 1 = 149 pixels. At 0 percent there is no bar outline, so 198 remain;
        // at 100 percent the formula gives -1, which is raised to 0.
        EXPECT_EQ(CountColour(shown, wxRect(0, 10, 200, 1), kTrack), c.barWidth == 0 ? 198
                                                                    : std::max(0, 200 - c.barWidth - 1));
        EXPECT_EQ(PixelAt(shown, 0, 10), kBorder);
        EXPECT_EQ(PixelAt(shown, 199, 10), kBorder);
        EXPECT_EQ(PixelAt(shown, 100, 0), kBorder);
        if (c.barWidth > 0) {
            EXPECT_EQ(PixelAt(shown, c.barWidth - 1, 10), kBorder);
        }
        // At 100 percent the column after the bar would be 200, one past the end of the picture.
        if (c.barWidth > 0 && c.barWidth < 200) {
            EXPECT_EQ(PixelAt(shown, c.barWidth, 10), kTrack);
        }
    }
}

TEST_F(WidgetsTest, GaugeDrawsOnlyWhatChanged) {
    ColorGage* gauge = new ColorGage(frame, wxID_ANY, wxPoint(20, 100), wxSize(200, 20), wxEmptyString,
                                     wxNullFont, wxNullColour, kTrack, kBar, kBorder);
    gauge->SetValue(40);
    Settle();
    // The area inside the outline, which blacken wipes. As the wipe goes past the gauge's own
    // code, a later pixel of another colour there proves that the gauge has drawn itself again.
    const wxRect inner(1, 1, 198, 18);
    auto blacken = [gauge] {
        wxClientDC dc(gauge);
        dc.SetBackground(*wxBLACK_BRUSH);
        dc.Clear();
    };

    blacken();
    gauge->SetValue(40);  // unchanged: nothing is drawn
    Settle();
    EXPECT_TRUE(AllColour(CaptureWindow(gauge), inner, *wxBLACK));

    gauge->SetValueAndText(40, wxEmptyString);  // always draws
    Settle();
    // 40 percent of 200 pixels is 80, less the two outline columns. The value did not change, so
    // this drawing comes from SetValueAndText itself.
    EXPECT_EQ(CountColour(CaptureWindow(gauge), wxRect(0, 10, 200, 1), kBar), 78);

    blacken();
    gauge->SetValue(41);
    Settle();
    // 82 less the two outline columns. The gauge was black just before, so a full count means the
    // whole bar was drawn, not just the two columns that 41 percent adds to 40.
    EXPECT_EQ(CountColour(CaptureWindow(gauge), wxRect(0, 10, 200, 1), kBar), 80);
    EXPECT_EQ(gauge->GetValue(), 41.0);
}

TEST_F(WidgetsTest, GaugeTextSitsAtTenThree) {
    ColorGage* gauge = new ColorGage(frame, wxID_ANY, wxPoint(20, 100), wxSize(200, 20), "Hgj 42%",
                                     wxNullFont, *wxWHITE, kTrack, kBar, kBorder);
    Settle();
    // Cuts off the outline, which would otherwise count as ink. Coordinates in the cut picture are
    // one less than in the gauge, hence the + 1 in the checks. No value is set: the box is taken
    // against the track colour, so a bar would count as ink too.
    const wxImage shown = CaptureWindow(gauge).GetSubImage(wxRect(1, 1, 198, 18));
    const wxRect ink = InkBox(shown, kTrack);
    ASSERT_FALSE(ink.IsEmpty());
    // Shown from (1, 1): the text starts at (10, 3) plus its glyph bearings.
    EXPECT_GE(ink.x + 1, 10);
    EXPECT_LE(ink.x + 1, 12);
    // The vertical range is wider than the horizontal one because a font leaves room above its
    // glyphs, and how much depends on the desktop's default font.
    EXPECT_GE(ink.y + 1, 3);
    EXPECT_LE(ink.y + 1, 3 + 8);
}

TEST_F(WidgetsTest, GaugeWithoutBorderUsesDefaultPen) {
    ColorGage* gauge = new ColorGage(frame, wxID_ANY, wxPoint(20, 100), wxSize(200, 20), wxEmptyString,
                                     wxNullFont, wxNullColour, kTrack, kBar, wxNullColour);
    gauge->SetValue(50);
    Settle();
    const wxImage shown = CaptureWindow(gauge);
    EXPECT_EQ(PixelAt(shown, 0, 10), *wxBLACK);
    // 50 percent gives a bar of 100 pixels, so its right outline is at column 99. The null border
    // colour must still leave both outlines drawn, in black.
    EXPECT_EQ(PixelAt(shown, 99, 10), *wxBLACK);
    EXPECT_EQ(PixelAt(shown, 199, 10), *wxBLACK);
    EXPECT_EQ(PixelAt(shown, 50, 10), kBar);
}

TEST_F(WidgetsTest, DrawingBeforeShowWaitsForFirstPaint) {
    const wxRect corner(0, 0, 200, 20);
    // Taken before the hidden frame exists, from a strip that no window of this test covers. The
    // pointer parked there does not disturb the comparison, as XGetImage leaves the cursor out.
    const wxImage before = CaptureScreen(corner);
    RegularWindow* hidden = new RegularWindow(nullptr, wxID_ANY, "hidden", Plain(220, 40, kSkinGrey), wxNullIcon);
    // Puts the second frame at (100, 600), below the fixture's frame, which ends at row 579.
    // Neither can cover the other when the widgets are read back.
    hidden->Move(kFrameOrigin + wxSize(0, 520));
    ColorGage* gauge = new ColorGage(hidden, wxID_ANY, wxPoint(10, 10), wxSize(200, 20), wxEmptyString,
                                     wxNullFont, wxNullColour, *wxGREEN, *wxBLUE, wxNullColour);
    ImageLabel* label = new ImageLabel(hidden, wxID_ANY, wxPoint(0, 0), wxSize(100, 10), wxEmptyString,
                                       wxNullFont, *wxWHITE, 0, wxNullImage, *wxCYAN, 1);
    gauge->SetValueAndText(50, "drawn too early?");
    label->SetLabel("early");
    Settle();
    // Nothing lands anywhere on the screen (GTK would draw on the desktop).
    const wxImage after = CaptureScreen(corner);
    // Three bytes per pixel over the whole 200 x 20 strip, so one changed channel is enough to
    // fail.
    EXPECT_EQ(memcmp(before.GetData(), after.GetData(), 200 * 20 * 3), 0);

    hidden->Show();
    ASSERT_TRUE(PumpUntil([hidden] { return hidden->IsShownOnScreen(); }));
    Settle();
    // The value given while the frame was hidden must not be lost: the first paint shows a bar of
    // 100 pixels, with column 50 inside it and column 150 in the track.
    EXPECT_EQ(PixelAt(CaptureWindow(gauge), 50, 15), *wxBLUE);
    EXPECT_EQ(PixelAt(CaptureWindow(gauge), 150, 15), *wxGREEN);
    hidden->Destroy();
}

// ---------------------------------------------------------------------------
// Image label

const wxColour kLabelGrey(0x30, 0x30, 0x30);

int TextWidth(wxWindow* window, const wxString& text) {
    // Measures with the font the window itself reports, so it fits labels made with wxNullFont.
    // For a label given a font of its own, the tests pass that font to MeasureLabelExtent instead.
    wxClientDC dc(window);
    dc.SetFont(window->GetFont());
    return MeasureLabelExtent(dc, text).x;
}

TEST_F(WidgetsTest, LabelAlignsItsText) {
    struct Case {
        const char* name;
        int alignment;
    };
    const Case cases[] = {{"left", 0}, {"centre", wxALIGN_CENTER_HORIZONTAL}, {"right", wxALIGN_RIGHT}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageLabel* label = new ImageLabel(frame, wxID_ANY, wxPoint(290, 376), wxSize(110, 15), "0KBps",
                                           wxNullFont, *wxWHITE, c.alignment, wxNullImage, kLabelGrey, 1);
        Settle();
        const wxRect ink = InkBox(CaptureWindow(label), kLabelGrey);
        ASSERT_FALSE(ink.IsEmpty());
        const int width = TextWidth(label, "0KBps");
        int left = 0;
        // For a text 40 pixels wide, centring in 110 starts it at 55 - 20 = 35, and right
        // alignment at 110 - 40 = 70.
        if (c.alignment == wxALIGN_CENTER_HORIZONTAL) left = 110 / 2 - width / 2;
        if (c.alignment == wxALIGN_RIGHT) left = 110 - width;
        // The ink may start later and end up to three pixels earlier than the measured text,
        // because glyphs have blank space at their sides. A wrong alignment would miss by far
        // more.
        EXPECT_GE(ink.x, left);
        EXPECT_LE(ink.GetRight(), left + width);
        EXPECT_GE(ink.GetRight(), left + width - 3);
        // Only as tall as the text needs, never less than given.
        wxSize extent;
        {
            // The inner block ends the client DC before the label it belongs to is destroyed
            // below.
            wxClientDC dc(label);
            extent = MeasureLabelExtent(dc, "0KBps");
        }
        EXPECT_EQ(label->GetSize(), wxSize(110, std::max(15, extent.y)));
        // Every case uses the same place, so the label has to go before the next one is put there;
        // otherwise two of them would overlap in the capture.
        label->Destroy();
    }
}

// A label grows to a wider text at once (measured with its font, before any
// paint), away from the edge its text is aligned to: a right-aligned label
// keeps its right edge, so it never runs into what lies to its right.
TEST_F(WidgetsTest, RightAlignedLabelGrowsToWiderText) {
    const wxString wide = "1023.9 KB per second, give or take";
    const wxFont larger = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT).Scaled(1.5f);
    struct Case {
        const char* name;
        int alignment;
        wxFont font;
        bool wideFromTheStart;
        int left;  // of the grown label, -1: its right edge stays at 399
    };
    // The slot covers columns 290 to 399. A text 200 pixels wide must move a right-aligned label's
    // left edge to 200 and keep column 399 as its last, while a left-aligned one stays at 290 and
    // grows to column 489.
    const Case cases[] = {
        {"right, new text", wxALIGN_RIGHT, wxNullFont, false, -1},
        {"right, created wide", wxALIGN_RIGHT, wxNullFont, true, -1},
        {"right, larger font", wxALIGN_RIGHT, larger, true, -1},
        {"left, new text", 0, wxNullFont, false, 290},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageLabel* label = new ImageLabel(frame, wxID_ANY, wxPoint(290, 376), wxSize(110, 15),
                                           c.wideFromTheStart ? wide : wxString("0KBps"), c.font, *wxWHITE,
                                           c.alignment, wxNullImage, kLabelGrey, 1);
        if (!c.wideFromTheStart) {
            // Here the label is painted with its short text first, so the growth has to come from
            // SetLabel. The cases created wide skip this and test the constructor alone, with no
            // event loop run in between.
            Settle();
            label->SetLabel(wide);
        }
        // No paint has run since the text came.
        const wxSize text = MeasureLabelExtent(*label, c.font, wide);
        // Guards the test itself: if the text fitted into 110 pixels with this desktop's font, the
        // checks below would say nothing about growing.
        ASSERT_GT(text.x, 110);
        EXPECT_EQ(label->GetSize(), wxSize(text.x, std::max(15, text.y)));
        if (c.left < 0) {
            EXPECT_EQ(label->GetRect().GetRight(), 399);
        } else {
            EXPECT_EQ(label->GetPosition().x, c.left);
        }
        EXPECT_EQ(label->GetPosition().y, 376);
        EXPECT_EQ(label->GetLabel(), wide);
        // TextWidth uses the window's font, so this second measurement applies just where the
        // label was given none.
        if (!c.font.IsOk()) {
            EXPECT_EQ(label->GetSize().x, TextWidth(label, wide));
        }
        // The size was checked without a paint; now the text is drawn, to see that it fills the
        // grown label. The last column is width - 1, so the bound allows three blank columns for
        // the last glyph.
        label->Refresh();
        Settle();
        const wxRect ink = InkBox(CaptureWindow(label), kLabelGrey);
        EXPECT_LE(ink.x, 2);
        EXPECT_GE(ink.GetRight(), label->GetSize().x - 4);
        label->Destroy();
    }
}

TEST_F(WidgetsTest, LabelClearsToItsColourOnlyWhenItHasOne) {
    const wxString before = "WWWWWWWWWW";
    const wxString after = "i";
    // With a colour, the old text is gone; without one it stays under the new.
    for (bool coloured : {true, false}) {
        SCOPED_TRACE(coloured ? "background colour" : "no background");
        const wxColour background = coloured ? kLabelGrey : wxNullColour;
        ImageLabel* label = new ImageLabel(frame, wxID_ANY, wxPoint(20, 370), wxSize(180, 14), before,
                                           wxNullFont, *wxWHITE, 0, wxNullImage, background, 1);
        Settle();
        label->SetLabel(after);
        Settle();
        const wxImage shown = CaptureWindow(label);
        // What shows where there is no text: the label's own colour, or the frame's skin if it has
        // none. InkBox needs the right one, or the whole label would count as ink.
        const wxColour under = coloured ? kLabelGrey : kSkinGrey;
        const wxRect ink = InkBox(shown, under);
        const int narrow = TextWidth(label, after);
        if (coloured) {
            EXPECT_LE(ink.GetRight(), narrow + 1);
        } else {
            // Ten wide letters were drawn first and nothing cleared them, so the ink still reaches
            // to about their end, although the new text is a single narrow letter.
            EXPECT_GT(ink.GetRight(), TextWidth(label, before) - 4);
        }
        label->Destroy();
    }
}

TEST_F(WidgetsTest, LabelDrawsOnlyChangedText) {
    ImageLabel* label = new ImageLabel(frame, wxID_ANY, wxPoint(20, 370), wxSize(180, 14), "00:00:00",
                                       wxNullFont, *wxWHITE, 0, wxNullImage, wxNullColour, 1);
    Settle();
    {
        wxClientDC dc(label);
        // Painted over the label behind its back, as a marker. After setting the same text all of
        // it must still be blue, which shows that an unchanged text causes no drawing.
        dc.SetBackground(*wxBLUE_BRUSH);
        dc.Clear();
    }
    label->SetLabel("00:00:00");
    Settle();
    EXPECT_TRUE(AllColour(CaptureWindow(label), wxRect(0, 0, 180, 14), *wxBLUE));
    label->SetLabel("00:00:01");
    Settle();
    const wxImage shown = CaptureWindow(label);
    // Counts fully white pixels; the blended edges of the letters are neither white nor blue. Of
    // the 180 x 14 = 2520 pixels more than 1000 must stay blue, since a label without a background
    // colour draws its text and clears nothing.
    EXPECT_GT(CountColour(shown, wxRect(0, 0, 180, 14), *wxWHITE), 10);
    EXPECT_GT(CountColour(shown, wxRect(0, 0, 180, 14), *wxBLUE), 1000);  // not cleared
}

TEST_F(WidgetsTest, LabelWithoutLayoutFlagsKeepsItsSize) {
    ImageLabel* label = new ImageLabel(frame, wxID_ANY, wxPoint(20, 370), wxSize(30, 40),
                                       "far too wide a text", wxNullFont, *wxWHITE, wxALIGN_RIGHT,
                                       wxNullImage, kLabelGrey, 0);
    Settle();
    EXPECT_EQ(label->GetSize(), wxSize(30, 40));
    const wxRect ink = InkBox(CaptureWindow(label), kLabelGrey);
    // With flags of 0 the right alignment has no effect either: the text starts at the top left
    // corner and the label keeps its 30 x 40, although the text is far wider.
    EXPECT_LE(ink.x, 2);
    EXPECT_LE(ink.y, 4);
}

TEST_F(WidgetsTest, LabelWrapsOnRequest) {
    // One word without spaces, so the break has to fall inside it. 26 letters do not fit into 40
    // pixels, and ink taller than two line heights means at least three lines.
    const wxString text = "abcdefghijklmnopqrstuvwxyz";
    ImageLabel* label = new ImageLabel(frame, wxID_ANY, wxPoint(20, 300), wxSize(40, 120), text,
                                       wxNullFont, *wxWHITE, 0, wxNullImage, kLabelGrey, 0x4);
    Settle();
    int lineHeight = 0;
    {
        wxClientDC dc(label);
        dc.GetTextExtent(text, nullptr, &lineHeight);
    }
    const wxRect ink = InkBox(CaptureWindow(label), kLabelGrey);
    EXPECT_LE(ink.GetRight(), 39);
    EXPECT_GT(ink.height, 2 * lineHeight);
    EXPECT_EQ(label->GetSize(), wxSize(40, 120));
}

TEST_F(WidgetsTest, LabelPaintsColourThenPicture) {
    ImageLabel* label = new ImageLabel(frame, wxID_ANY, wxPoint(20, 300), wxSize(30, 20), wxEmptyString,
                                       wxNullFont, wxNullColour, 0, Plain(10, 10, *wxBLUE), kLabelGrey, 1);
    Settle();
    const wxImage shown = CaptureWindow(label);
    // The 10 x 10 picture sits at the top left of a 30 x 20 label. The two checks after this one
    // cover the rest, the strip to its right and the part below it, where the background colour
    // must show.
    EXPECT_TRUE(AllColour(shown, wxRect(0, 0, 10, 10), *wxBLUE));
    EXPECT_TRUE(AllColour(shown, wxRect(10, 0, 20, 20), kLabelGrey));
    EXPECT_TRUE(AllColour(shown, wxRect(0, 10, 10, 10), kLabelGrey));
    EXPECT_EQ(label->GetSize(), wxSize(30, 20));

    // The logo as the layout places it: the label takes the picture's size.
    ImageLabel* logo = new ImageLabel(frame, wxID_ANY, wxPoint(0, 0), wxSize(101, 30), wxEmptyString,
                                      wxNullFont, wxNullColour, 0, BuiltinPictures::Logo(), wxNullColour, 1);
    Settle();
    const wxImage logoShown = CaptureWindow(logo);
    const wxImage logoPicture = BuiltinPictures::Logo();
    EXPECT_EQ(PixelAt(logoShown, 50, 2), PixelAt(logoPicture, 50, 2));
}

// ---------------------------------------------------------------------------
// Image button

TEST(LabelExtentTest, LinesAndLongestLine) {
    // Measuring needs a DC with a font but no window, and the small bitmap does not limit the
    // extent.
    wxBitmap bitmap(10, 10);
    wxMemoryDC dc(bitmap);
    dc.SetFont(*wxNORMAL_FONT);
    int lineWidth = 0, lineHeight = 0;
    dc.GetTextExtent("abcdef", &lineWidth, &lineHeight);
    // The width is that of the line with the most characters, here six against two, and the height
    // is the line height times the number of lines.
    EXPECT_EQ(MeasureLabelExtent(dc, "ab\nabcdef"), wxSize(lineWidth, 2 * lineHeight));
    EXPECT_EQ(MeasureLabelExtent(dc, "abcdef"), wxSize(lineWidth, lineHeight));
    // On a tie of character counts the first line wins, whatever its pixels.
    EXPECT_EQ(MeasureLabelExtent(dc, "iii\nWWW").x, dc.GetTextExtent("iii").x);
    EXPECT_EQ(MeasureLabelExtent(dc, "a\nb\nc").y, 3 * lineHeight);
}

class ButtonTest : public WidgetsTest {
protected:
    void SetUp() override {
        // Has to come first, as it creates the frame that is bound below. Should it stop on its
        // fatal check, it returns here with the frame already set, so Bind still has a target.
        WidgetsTest::SetUp();
        // The handler sits on the frame because the buttons are built with the frame as the
        // receiver of their clicks. It keeps a pointer to the fixture, which holds as TearDown
        // destroys the frame while the fixture still exists.
        frame->Bind(wxEVT_BUTTON, [this](wxCommandEvent& event) {
            ++clicks;
            lastId = event.GetId();
        });
    }

    ImageButton* MakeButton(const wxImage& normal, const wxImage& disabled, const wxImage& hover,
                            const wxImage& pressed) {
        // The picture order is normal, disabled, hover, pressed; swapping two would compile
        // without a word. The button covers 40 x 30 pixels from (300, 200), and Centre reads the
        // middle of that size.
        return new ImageButton(frame, wxID_ANY, wxPoint(300, 200), wxSize(40, 30), wxEmptyString, wxNullFont,
                               wxNullColour, normal, disabled, hover, pressed, frame, wxALIGN_CENTER);
    }

    static wxColour Centre(ImageButton* button) { return PixelAt(CaptureWindow(button), 20, 15); }

    int clicks = 0;
    int lastId = 0;
};

TEST_F(ButtonTest, ShowsThePictureOfEachState) {
    // One plain colour for each state, so that a single pixel tells which picture is shown.
    ImageButton* button = MakeButton(Plain(40, 30, *wxRED), Plain(40, 30, *wxLIGHT_GREY),
                                     Plain(40, 30, *wxGREEN), Plain(40, 30, *wxBLUE));
    Settle();
    EXPECT_EQ(Centre(button), *wxRED);
    EXPECT_TRUE(button->GetCursor().IsOk());
    EXPECT_EQ(button->GetName(), "panel");

    MoveTo(At(button, 20, 15));
    EXPECT_EQ(button->GetState(), ImageButton::ButtonState::Hover);
    EXPECT_EQ(Centre(button), *wxGREEN);
    Press();
    EXPECT_EQ(button->GetState(), ImageButton::ButtonState::Pressed);
    EXPECT_EQ(Centre(button), *wxBLUE);
    Release();
    // After a release inside the button the pointer is still over it, so the state goes back to
    // Hover and not to Normal.
    EXPECT_EQ(button->GetState(), ImageButton::ButtonState::Hover);
    EXPECT_EQ(Centre(button), *wxGREEN);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(lastId, button->GetId());
    // Bare frame outside the button, which ends at column 339 and row 229.
    MoveTo(At(frame, 500, 300));
    EXPECT_EQ(button->GetState(), ImageButton::ButtonState::Normal);
    EXPECT_EQ(Centre(button), *wxRED);

    // Disabled: the disabled picture throughout, states still move, no click.
    button->SetDisabled(true);
    Settle();
    EXPECT_EQ(Centre(button), *wxLIGHT_GREY);
    MoveTo(At(button, 20, 15));
    EXPECT_EQ(Centre(button), *wxLIGHT_GREY);
    Press();
    EXPECT_EQ(button->GetState(), ImageButton::ButtonState::Pressed);
    EXPECT_EQ(Centre(button), *wxLIGHT_GREY);
    Release();
    EXPECT_EQ(button->GetState(), ImageButton::ButtonState::Hover);
    // Still 1 from the click made while enabled: the press and release just done changed the state
    // but sent nothing.
    EXPECT_EQ(clicks, 1);
    button->SetDisabled(false);
    Settle();
    // The pointer has not moved since the release. Green shows that the hover state was kept while
    // disabled and that enabling draws the button again by itself.
    EXPECT_EQ(Centre(button), *wxGREEN);
}

TEST_F(ButtonTest, MissingPicturesFallBackToNormal) {
    // Only the normal picture is given, so red must show in every state that follows, including
    // disabled.
    ImageButton* button = MakeButton(Plain(40, 30, *wxRED), wxNullImage, wxNullImage, wxNullImage);
    Settle();
    EXPECT_EQ(Centre(button), *wxRED);
    MoveTo(At(button, 20, 15));
    EXPECT_EQ(Centre(button), *wxRED);
    Press();
    EXPECT_EQ(Centre(button), *wxRED);
    Release();
    EXPECT_EQ(Centre(button), *wxRED);
    button->SetDisabled(true);
    Settle();
    EXPECT_EQ(Centre(button), *wxRED);
    EXPECT_EQ(clicks, 1);
}

TEST_F(ButtonTest, ClickFollowsPressAndRelease) {
    // A plain panel to press on outside the button: it does not drag.
    wxPanel* elsewhere = new wxPanel(frame, wxID_ANY, wxPoint(360, 200), wxSize(40, 30));
    // Starts at column 300 and ends at 339, so it does not touch the panel that starts at 360. The
    // point (20, 15) is the centre of both, which lets one pair of coordinates serve for either.
    ImageButton* button = MakeButton(Plain(40, 30, *wxRED), wxNullImage, Plain(40, 30, *wxGREEN), wxNullImage);
    Settle();
    struct Case {
        const char* name;
        wxWindow* pressOn;
        wxWindow* releaseOn;
        int clicks;
        ImageButton::ButtonState state;
    };
    const Case cases[] = {
        {"press and release inside", button, button, 1, ImageButton::ButtonState::Hover},
        {"press inside, release outside", button, elsewhere, 0, ImageButton::ButtonState::Normal},
        // X gives the whole press-to-release gesture to the window pressed
        // first, so the button sees neither the entry nor the release.
        {"press outside, release inside", elsewhere, button, 0, ImageButton::ButtonState::Normal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clicks = 0;
        MoveTo(At(c.pressOn, 20, 15));
        Press();
        MoveTo(At(c.releaseOn, 20, 15));
        Release();
        EXPECT_EQ(clicks, c.clicks);
        EXPECT_EQ(button->GetState(), c.state);
        // Takes the pointer off both windows once the state has been checked, so that the next
        // case begins with the button in its normal state.
        MoveTo(At(frame, 500, 300));
    }
}

TEST_F(ButtonTest, ClickIsQueued) {
    ImageButton* button = MakeButton(Plain(40, 30, *wxRED), wxNullImage, wxNullImage, wxNullImage);
    Settle();
    // Built by hand and passed straight to the handler, so that no event loop runs between the
    // release and the check. There is no press before it: a release inside the button is enough
    // for the click.
    wxMouseEvent release(wxEVT_LEFT_UP);
    release.SetPosition(wxPoint(20, 15));
    release.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(release);
    // Zero here means that the frame's handler did not run inside ProcessEvent. The click is
    // delivered when PumpUntil runs the loop.
    EXPECT_EQ(clicks, 0);
    EXPECT_TRUE(PumpUntil([this] { return clicks == 1; }));
    EXPECT_EQ(lastId, button->GetId());
}

// A label wider than the button widens it to the whole text, which shows
// uncut: as much ink as the same text on a label that fits it.
TEST_F(ButtonTest, LabelWidensButtonToItsWholeText) {
    const wxString text = "Select another folder";
    // Starts at 1 x 1 and grows to its text, so its ink is the uncut width to compare with. It
    // stays in place for both styles below.
    ImageLabel* reference = new ImageLabel(frame, wxID_ANY, wxPoint(20, 300), wxSize(1, 1), text, wxNullFont,
                                           *wxWHITE, 0, wxNullImage, kLabelGrey, ImageLabel::kFitText);
    Settle();
    const wxRect whole = InkBox(CaptureWindow(reference), kLabelGrey);
    ASSERT_FALSE(whole.IsEmpty());
    for (int style : {0, int(wxALIGN_RIGHT)}) {
        SCOPED_TRACE(style);
        ImageButton* button =
            new ImageButton(frame, wxID_ANY, wxPoint(470, 430), wxSize(20, 5), text, wxNullFont, *wxWHITE,
                            wxNullImage, wxNullImage, wxNullImage, wxNullImage, frame, style, kLabelGrey);
        Settle();
        wxSize extent;
        {
            wxClientDC dc(button);
            extent = MeasureLabelExtent(dc, text);
        }
        // Makes sure that the text really exceeds the 20 pixels given, or neither the growth nor
        // the position would be tested.
        ASSERT_GT(extent.x, 25);
        EXPECT_EQ(button->GetSize(), extent);
        const int growth = extent.x - 20;
        // With right alignment the right edge stays: a text 130 pixels wide grows by 110 and moves
        // the button from 470 to 360. Otherwise it grows to the right from 470.
        EXPECT_EQ(button->GetPosition(), wxPoint(style == wxALIGN_RIGHT ? 470 - growth : 470, 430));
        Settle();
        const wxRect ink = InkBox(CaptureWindow(button), kLabelGrey);
        // Compares the width of the ink and not its place, as the two widgets are at different
        // positions. A clipped label would lose columns at one side.
        EXPECT_EQ(ink.width, whole.width) << "the label is cut";
        button->Destroy();
        // The next style uses the same corner of the frame, so the old button must be gone and the
        // skin repainted first.
        Settle();
    }
    reference->Destroy();
}

TEST_F(ButtonTest, BackgroundColourFillsWhenNoPicture) {
    ImageButton* filled = new ImageButton(frame, wxID_ANY, wxPoint(300, 200), wxSize(60, 20), wxEmptyString,
                                          wxNullFont, wxNullColour, wxNullImage, wxNullImage, wxNullImage,
                                          wxNullImage, frame, 0, *wxBLUE);
    ImageButton* bare = new ImageButton(frame, wxID_ANY, wxPoint(300, 250), wxSize(60, 20), "Go",
                                        wxNullFont, *wxWHITE, wxNullImage, wxNullImage, wxNullImage,
                                        wxNullImage, frame, 0, wxNullColour);
    Settle();
    EXPECT_TRUE(AllColour(CaptureWindow(filled), wxRect(0, 0, 60, 20), *wxBLUE));
    EXPECT_EQ(filled->GetSize(), wxSize(60, 20));
    // Neither picture nor colour: the label alone, over what lies beneath.
    const wxImage shown = CaptureWindow(bare);
    // A small count is enough, as smoothed letters have few fully white pixels. The corner checked
    // next lies outside the letters and must show the untouched skin.
    EXPECT_GT(CountColour(shown, wxRect(0, 0, 60, 20), *wxWHITE), 5);
    EXPECT_EQ(PixelAt(shown, 1, 1), kSkinGrey);
}

TEST_F(ButtonTest, LabelCentredOverPictureWithOffset) {
    const wxString text = "Download";
    ImageButton* button = new ImageButton(
        frame, wxID_ANY, wxPoint(467, 375), wxSize(135, 47), text, wxNullFont, *wxWHITE,
        BuiltinPictures::ActionNormal(), wxNullImage, BuiltinPictures::ActionHover(),
        BuiltinPictures::ActionPressed(), frame, wxALIGN_CENTER, wxNullColour, wxSize(0, -5));
    Settle();
    wxSize extent;
    {
        wxClientDC dc(button);
        extent = MeasureLabelExtent(dc, text);
    }
    // Works because the normal picture of the action button is plain kBar, so whatever differs
    // from that colour is label.
    const wxRect ink = InkBox(CaptureWindow(button), kBar);
    // The offset of -5 is taken off the height before centring: 47 - 5 = 42. For a text 16 pixels
    // high the top is at 21 - 8 = 13, where centring without the offset would put it at 15.
    const wxRect box(135 / 2 - extent.x / 2, 42 / 2 - extent.y / 2, extent.x, extent.y);
    EXPECT_TRUE(box.Contains(ink)) << "ink " << ink.x << "," << ink.y << " " << ink.width << "x" << ink.height;
    EXPECT_EQ(button->GetSize(), wxSize(135, 47));
}

// ---------------------------------------------------------------------------
// Dragging the window

TEST_F(WidgetsTest, DragMovesFrameThroughBackgroundLabelAndGauge) {
    ImageLabel* label = new ImageLabel(frame, wxID_ANY, wxPoint(20, 370), wxSize(180, 14), "file.zip",
                                       wxNullFont, *wxWHITE, 0, wxNullImage, kLabelGrey, 1);
    ColorGage* gauge = new ColorGage(frame, wxID_ANY, wxPoint(20, 398), wxSize(444, 20), "1 / 2",
                                     wxNullFont, *wxWHITE, kTrack, kBar, kBorder);
    Settle();
    struct Case {
        const char* name;
        wxWindow* through;
        wxPoint grab;  // in the client area of through
    };
    const Case cases[] = {
        {"frame background", frame, wxPoint(300, 460)},
        {"label", label, wxPoint(90, 7)},
        {"gauge", gauge, wxPoint(200, 10)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from the same place, and the grab point is worked out only after this
        // move, because At depends on where the frame is.
        frame->Move(kFrameOrigin);
        Settle();
        const wxPoint start = At(c.through, c.grab.x, c.grab.y);
        const wxPoint grabbedInFrame = start - frame->GetPosition();
        Drag(start, wxSize(30, 10));
        // Checks the position the frame reports and, on the next line, its place on the screen;
        // both have to follow the drag.
        EXPECT_EQ(frame->GetPosition(), kFrameOrigin + wxSize(30, 10));
        EXPECT_EQ(frame->GetScreenPosition(), kFrameOrigin + wxSize(30, 10));
        // The point under the cursor is still the point grabbed.
        EXPECT_EQ(wxGetMousePosition() - frame->GetPosition(), grabbedInFrame);
        // A capture left behind would send later pointer input to this widget and upset the cases
        // that follow.
        EXPECT_FALSE(c.through->HasCapture());
    }
}

TEST_F(WidgetsTest, NoDragThroughButtonRightButtonOrBareMotion) {
    ImageButton* button = new ImageButton(frame, wxID_ANY, wxPoint(467, 375), wxSize(135, 47), "Pause",
                                          wxNullFont, *wxWHITE, BuiltinPictures::PauseNormal(), wxNullImage,
                                          BuiltinPictures::PauseHover(), BuiltinPictures::PausePressed(), frame,
                                          wxALIGN_CENTER, wxNullColour, wxSize(0, -5));
    Settle();
    // Starts and ends inside the 135 x 47 button, from (60, 20) to (90, 30), so the button sees
    // the whole gesture and the frame must not follow.
    Drag(At(button, 60, 20), wxSize(30, 10));
    EXPECT_EQ(frame->GetPosition(), kFrameOrigin);

    Drag(At(frame, 300, 460), wxSize(30, 10), wxMOUSE_BTN_RIGHT);
    EXPECT_EQ(frame->GetPosition(), kFrameOrigin);

    // The same distance as the drags, but with no button held, so motion alone must not move the
    // frame.
    MoveTo(At(frame, 300, 460));
    MoveTo(At(frame, 330, 470));
    EXPECT_EQ(frame->GetPosition(), kFrameOrigin);
}

// The move handed over at a press ends with the release: a click leaves the
// frame where it is, and the next press drags it again.
TEST_F(WidgetsTest, ClickEndsTheMoveAndTheNextPressDrags) {
    const wxPoint start = At(frame, 300, 460);
    MoveTo(start);
    Press();
    Release();
    // If the move were still active after the release, the frame would follow the pointer 40
    // pixels to the right.
    MoveTo(start + wxSize(40, 0));
    EXPECT_EQ(frame->GetPosition(), kFrameOrigin);
    EXPECT_FALSE(frame->HasCapture());

    // A different direction from the motion above, so that a late effect of the first press could
    // not pass for this drag.
    Drag(At(frame, 300, 460), wxSize(0, 20));
    EXPECT_EQ(frame->GetPosition(), kFrameOrigin + wxSize(0, 20));
}

}  // namespace
