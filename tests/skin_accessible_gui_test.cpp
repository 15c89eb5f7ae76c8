// What the skinned widgets tell assistive technology, read in process from
// the toolkit's accessibility objects (ATK), as the bridge to the
// accessibility bus reads them; and the keyboard's focus order.
#include "support/wx_environment.h"
#include "widgets/builtin_pictures.h"
#include "widgets/color_gage.h"
#include "widgets/image_button.h"
#include "widgets/image_label.h"
#include "widgets/key_navigator.h"
#include "widgets/regular_window.h"
#include "widgets/skin_accessible.h"
#include "widgets/skin_link.h"

#include <atk/atk.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <wx/app.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>
#include <thread>

namespace {

// Registered during static initialisation, before the tests run. googletest owns the environment
// from then on, so it must not be deleted here.
auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new WxGuiEnvironment);

// Tests the condition after each Yield, with 10 ms sleeps between, and gives up after 200 rounds,
// about two seconds. A condition that cannot hold makes it a fixed wait, used to show that no
// event arrives.
bool PumpUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 200; ++i) {
        wxTheApp->Yield(true);
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

// The object still belongs to the widget, since GTK adds no reference here. A caller that keeps it
// beyond the window's life must take its own.
AtkObject* Accessible(wxWindow* window) { return gtk_widget_get_accessible(window->GetHandle()); }

std::string Name(wxWindow* window) {
    // ATK may answer null for an object without a name, and a std::string must not be built from
    // null.
    const char* name = atk_object_get_name(Accessible(window));
    return name ? name : "";
}

// The state set comes with a reference for the caller, so it is released once the state has been
// read.
bool HasState(wxWindow* window, AtkStateType state) {
    AtkStateSet* states = atk_object_ref_state_set(Accessible(window));
    const bool has = atk_state_set_contains_state(states, state);
    g_object_unref(states);
    return has;
}

double Value(wxWindow* window) {
    // Starts outside the gauge's range of 0 to 100, so a value left unset cannot pass for a gauge
    // at 0. The text is allocated for the caller; g_free accepts null if there was none.
    gdouble value = -1.0;
    gchar* text = nullptr;
    atk_value_get_value_and_text(ATK_VALUE(Accessible(window)), &value, &text);
    g_free(text);
    return value;
}

// Gives each test a fresh skinned frame and a second, plain frame to which the buttons send their
// events. The ids are collected in clicks in order of arrival, so a test can tell both how many
// clicks came and from which button.
class SkinAccessibleGui : public ::testing::Test {
protected:
    void SetUp() override {
        frame = new RegularWindow(nullptr, wxID_ANY, "accessible", BuiltinPictures::FrameSkin(), wxNullIcon);
        target = new wxFrame(nullptr, wxID_ANY, "target");
        target->Bind(wxEVT_BUTTON, [this](wxCommandEvent& event) { clicks.push_back(event.GetId()); });
        frame->Show();
    }
    void TearDown() override {
        // wxWidgets puts off deleting top-level windows until the event loop runs. The Yield lets
        // both go before the next test builds its own.
        frame->Destroy();
        target->Destroy();
        wxTheApp->Yield(true);
    }
    // The button is a child of frame and is deleted with it, so tests do not free it. A new
    // control id per button keeps the entries in clicks distinct.
    ImageButton* Button(const wxString& label, const wxPoint& at) {
        return new ImageButton(frame, wxWindow::NewControlId(), at, BuiltinPictures::ActionNormal().GetSize(), label,
                               wxNullFont, *wxWHITE, BuiltinPictures::ActionNormal(), wxNullImage,
                               BuiltinPictures::ActionHover(), BuiltinPictures::ActionPressed(), target);
    }

    RegularWindow* frame = nullptr;
    wxFrame* target = nullptr;
    std::vector<int> clicks;
};

TEST_F(SkinAccessibleGui, ControlsHaveTheirRolesNamesAndActions) {
    ImageButton* button = Button("Download", wxPoint(400, 300));
    ImageButton* picture = Button(wxEmptyString, wxPoint(400, 400));
    // This button has no label to take a name from, so the name has to be given separately.
    SkinAccessible::SetName(picture, "Close");
    ImageLabel* label = new ImageLabel(frame, wxID_ANY, wxPoint(10, 10), wxSize(100, 14), "0KBps", wxNullFont,
                                       *wxWHITE, 0, wxNullImage, wxNullColour, 1);
    SkinLink* link = new SkinLink(frame, wxID_ANY, "Forum", "http://127.0.0.1:9/f", wxPoint(10, 470),
                                  wxSize(100, 15), wxHL_DEFAULT_STYLE, "forum_link");

    struct Case {
        wxWindow* control;
        AtkRole role;
        const char* name;
        int actions;
        bool focusable;
    } cases[] = {
        {button, ATK_ROLE_PUSH_BUTTON, "Download", 1, true},
        {picture, ATK_ROLE_PUSH_BUTTON, "Close", 1, true},
        {label, ATK_ROLE_LABEL, "0KBps", 0, false},
        {link, ATK_ROLE_LINK, "Forum", 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AtkObject* object = Accessible(c.control);
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(atk_object_get_role(object), c.role);
        EXPECT_EQ(Name(c.control), c.name);
        ASSERT_TRUE(ATK_IS_ACTION(object));
        EXPECT_EQ(atk_action_get_n_actions(ATK_ACTION(object)), c.actions);
        // With no actions, as for the label, there is no index 0 to ask a name of.
        if (c.actions) {
            EXPECT_STREQ(atk_action_get_name(ATK_ACTION(object), 0), "click");
        }
        EXPECT_EQ(HasState(c.control, ATK_STATE_FOCUSABLE), c.focusable);
        EXPECT_FALSE(ATK_IS_VALUE(object)) << "only the gauge has a value";
    }

    // The label's name follows its text.
    label->SetLabel("1.5 KB/s");
    EXPECT_EQ(Name(label), "1.5 KB/s");

    // The click action is a click: the button's event, queued; none while disabled.
    ASSERT_TRUE(atk_action_do_action(ATK_ACTION(Accessible(button)), 0));
    ASSERT_TRUE(PumpUntil([&] { return clicks.size() == 1; }));
    EXPECT_EQ(clicks[0], button->GetId());
    button->SetDisabled(true);
    EXPECT_FALSE(HasState(button, ATK_STATE_ENABLED));
    EXPECT_FALSE(HasState(button, ATK_STATE_FOCUSABLE));
    EXPECT_FALSE(atk_action_do_action(ATK_ACTION(Accessible(button)), 0));
    // Clicks directly too, so the disabled state is tested on the control itself and not only
    // through its accessible action.
    button->Click();
    // This condition is never true, so the loop is pumped for the full two seconds. A click
    // wrongly queued while disabled would arrive by then and raise the count from 1 to 2.
    PumpUntil([] { return false; });
    EXPECT_EQ(clicks.size(), 1u);
    button->SetDisabled(false);
    EXPECT_TRUE(HasState(button, ATK_STATE_ENABLED));
}

// The status line is a notification that shows itself again with each new
// text: the event on which a screen reader speaks a notification, from a
// window in front or behind. An unchanged or empty text says nothing.
TEST_F(SkinAccessibleGui, TheStatusLineIsANotificationShownAgainAtEachNewText) {
    ImageLabel* status = new ImageLabel(frame, wxID_ANY, wxPoint(10, 30), wxSize(200, 14), wxString(), wxNullFont,
                                        *wxWHITE, 0, wxNullImage, wxNullColour, 1);
    SkinAccessible::Attach(status, SkinAccessible::Role::StatusLabel, wxString());
    // Waits for the window's own first showing before the handler is connected, or that signal
    // could be counted as an announcement.
    ASSERT_TRUE(PumpUntil([&] { return HasState(status, ATK_STATE_SHOWING); }));
    AtkObject* object = Accessible(status);
    // Without text it is a label: a notification would be read out empty.
    EXPECT_EQ(atk_object_get_role(object), ATK_ROLE_LABEL);
    std::vector<std::string> shown;
    // A lambda without captures is needed for the C callback, so what it uses travels as the
    // signal's user data. This struct is on the stack and must outlive the connection, which ends
    // at the disconnect below.
    struct Seen {
        std::vector<std::string>* shown;
        wxWindow* status;
    } seen{&shown, status};
    const gulong handler = g_signal_connect_swapped(
        object, "state-change::showing", G_CALLBACK(+[](Seen* s, const gchar*, gboolean on) {
            // Only the change to showing counts, not a change away from it. The name is read at
            // that moment, so the new text must already be in place when the signal goes out.
            if (on) s->shown->push_back(Name(s->status));
        }),
        &seen);
    // Five texts must give three announcements: the repeated "Paused" and the empty text add none.
    // The loop is not pumped in between, so the signal has to be sent from within SetLabel.
    for (const char* text : {"Paused", "Paused", "", "Reconnecting in 4 s", "Reconnecting in 3 s"})
        status->SetLabel(text);
    g_signal_handler_disconnect(object, handler);
    EXPECT_EQ(atk_object_get_role(object), ATK_ROLE_NOTIFICATION);
    EXPECT_EQ(shown, (std::vector<std::string>{"Paused", "Reconnecting in 4 s", "Reconnecting in 3 s"}));

    // The gauge tells what lies beside it in its description.
    ColorGage* gauge = new ColorGage(frame, wxID_ANY, wxPoint(20, 100), wxSize(200, 20), "0 / 1.5 KB", wxNullFont,
                                     *wxWHITE, *wxLIGHT_GREY, *wxRED, *wxBLACK);
    SkinAccessible::SetDescription(gauge, "1.5 KB/s, 00:00:01");
    EXPECT_STREQ(atk_object_get_description(Accessible(gauge)), "1.5 KB/s, 00:00:01");
}

TEST_F(SkinAccessibleGui, TheGaugeReportsItsValueAndText) {
    ColorGage* gauge = new ColorGage(frame, wxID_ANY, wxPoint(20, 100), wxSize(200, 20), "0 / 1.5 KB", wxNullFont,
                                     *wxWHITE, *wxLIGHT_GREY, *wxRED, *wxBLACK);
    AtkObject* object = Accessible(gauge);
    EXPECT_EQ(atk_object_get_role(object), ATK_ROLE_PROGRESS_BAR);
    EXPECT_EQ(Name(gauge), "0 / 1.5 KB");
    ASSERT_TRUE(ATK_IS_VALUE(object));
    EXPECT_EQ(Value(gauge), 0.0);
    // The range is allocated for the caller, hence the free after both limits are read.
    AtkRange* range = atk_value_get_range(ATK_VALUE(object));
    EXPECT_EQ(atk_range_get_lower_limit(range), 0.0);
    EXPECT_EQ(atk_range_get_upper_limit(range), 100.0);
    atk_range_free(range);

    // A change is announced (the bridge turns it into a value-change event).
    int notified = 0;
    // The event loop is not pumped before the counts are compared, so the notification must come
    // from within SetValue: one for the step from 0 to 42, none for 42 again.
    const gulong handler = g_signal_connect_swapped(object, "notify::accessible-value",
                                                    G_CALLBACK(+[](int* count) { ++*count; }), &notified);
    gauge->SetValue(42);
    EXPECT_EQ(Value(gauge), 42.0);
    EXPECT_EQ(notified, 1);
    gauge->SetValue(42);
    EXPECT_EQ(notified, 1) << "an unchanged value announced";
    gauge->SetValueAndText(67, "1.0 KB / 1.5 KB");
    EXPECT_EQ(Value(gauge), 67.0);
    EXPECT_EQ(Name(gauge), "1.0 KB / 1.5 KB");
    // The gauge lives until TearDown, but the counter ends with this function, so the handler must
    // not stay connected.
    g_signal_handler_disconnect(object, handler);
}

// An assistive technology may hold the object longer than the control
// lives: it then reads a defunct object, never a freed control.
TEST_F(SkinAccessibleGui, AnObjectOutlivingItsControlIsDefunct) {
    ImageButton* button = Button("Pause", wxPoint(400, 300));
    AtkObject* object = Accessible(button);
    // Taken before Destroy, as the control's end may otherwise free the object that the checks
    // below read.
    g_object_ref(object);
    button->Destroy();
    wxTheApp->Yield(true);
    // HasState cannot be used here: it reaches the object through the window, which is gone.
    AtkStateSet* states = atk_object_ref_state_set(object);
    EXPECT_TRUE(atk_state_set_contains_state(states, ATK_STATE_DEFUNCT));
    g_object_unref(states);
    EXPECT_EQ(atk_action_get_n_actions(ATK_ACTION(object)), 0);
    EXPECT_FALSE(atk_action_do_action(ATK_ACTION(object), 0));
    g_object_unref(object);
    EXPECT_TRUE(clicks.empty());
}

// Tab's order is the order on screen, row by row, whatever the order of
// creation; hidden and disabled controls are left out.
TEST_F(SkinAccessibleGui, TheFocusOrderIsTheVisualOrder) {
    ImageButton* folder = Button("Change folder", wxPoint(470, 430));
    ImageButton* action = Button("Download", wxPoint(467, 375));
    // Lies exactly where action does, so only visibility decides which of the two is in the order.
    ImageButton* hidden = Button("Pause", wxPoint(467, 375));
    hidden->Hide();
    ImageButton* close = Button(wxEmptyString, wxPoint(585, 0));
    ImageButton* minimise = Button(wxEmptyString, wxPoint(550, 2));  // same row, a little lower
    SkinLink* link = new SkinLink(frame, wxID_ANY, "Forum", "http://127.0.0.1:9/f", wxPoint(22, 475),
                                  wxSize(100, 15), wxHL_DEFAULT_STYLE, "forum_link");
    KeyNavigator keys;
    keys.Attach(frame);
    for (wxWindow* control : std::vector<wxWindow*>{folder, action, hidden, close, minimise, link})
        keys.Add(control, [] {});

    // Tops of 0 and 2 count as one row, so there the left edge decides: 550 comes before 585.
    // Below them the tops rise from 375 over 430 to 475.
    EXPECT_EQ(keys.Order(), (std::vector<wxWindow*>{minimise, close, action, folder, link}));
    // Nothing is added again after this change or the next ones: Order goes by the state of the
    // controls at the time of the call.
    folder->SetDisabled(true);
    EXPECT_EQ(keys.Order(), (std::vector<wxWindow*>{minimise, close, action, link}));
    action->Hide();
    hidden->Show();
    // The control that was hidden when it was added now takes the place of action, while folder is
    // still disabled and stays out.
    EXPECT_EQ(keys.Order(), (std::vector<wxWindow*>{minimise, close, hidden, link}));
}

}  // namespace
