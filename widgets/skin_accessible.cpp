#include "widgets/skin_accessible.h"

#include <wx/window.h>

#ifdef __WXGTK__

#include <atk/atk.h>
#include <gtk/gtk-a11y.h>
#include <gtk/gtk.h>

#include <cstring>
#include <map>
#include <memory>

// The accessible objects are GObject types that derive from GTK's own
// accessible of a widget, so states (focused, showing), position and focus
// events stay the toolkit's; they add the role, the name, the click action
// and, for the gauge, the value. A skinned control's widget answers them
// from then on instead of the plain panel GTK would describe.

namespace {

struct Details {
    SkinAccessible::Role role = SkinAccessible::Role::Label;
    std::function<void()> activate;
    double value = 0.0;
    bool available = true;
};

struct SkinAtk {
    GtkWidgetAccessible parent;
    Details* details;
};

struct SkinAtkClass {
    GtkWidgetAccessibleClass parentClass;
};

// The gauge's object: the same, with the AtkValue interface on top.
struct SkinGaugeAtk {
    SkinAtk parent;
};

struct SkinGaugeAtkClass {
    SkinAtkClass parentClass;
};

GType SkinAtkType();
GType SkinGaugeAtkType();

Details* DetailsOf(gpointer object) { return reinterpret_cast<SkinAtk*>(object)->details; }

bool HasWidget(gpointer object) { return gtk_accessible_get_widget(GTK_ACCESSIBLE(object)) != nullptr; }

// AtkAction: one action, "click", for a control that can be activated.
gint ActionCount(AtkAction* action) { return DetailsOf(action)->activate && HasWidget(action) ? 1 : 0; }

gboolean DoAction(AtkAction* action, gint index) {
    Details* details = DetailsOf(action);
    if (index != 0 || !details->activate || !HasWidget(action) || !details->available) return FALSE;
    // The control queues its click like a mouse release, so this returns at once.
    details->activate();
    return TRUE;
}

const gchar* ActionName(AtkAction* action, gint index) {
    return index == 0 && DetailsOf(action)->activate ? "click" : nullptr;
}

const gchar* ActionLocalizedName(AtkAction* action, gint index) {
    return index == 0 && DetailsOf(action)->activate ? "Click" : nullptr;
}

void InitAction(gpointer table, gpointer) {
    auto* iface = static_cast<AtkActionIface*>(table);
    iface->do_action = DoAction;
    iface->get_n_actions = ActionCount;
    iface->get_name = ActionName;
    iface->get_localized_name = ActionLocalizedName;
}

// AtkValue: the gauge's percentage, 0 to 100.
constexpr double kMinimum = 0.0;
constexpr double kMaximum = 100.0;

void SetDouble(GValue* value, double number) {
    g_value_init(value, G_TYPE_DOUBLE);
    g_value_set_double(value, number);
}

void CurrentValue(AtkValue* object, GValue* value) { SetDouble(value, DetailsOf(object)->value); }
void MaximumValue(AtkValue*, GValue* value) { SetDouble(value, kMaximum); }
void MinimumValue(AtkValue*, GValue* value) { SetDouble(value, kMinimum); }

void ValueAndText(AtkValue* object, gdouble* value, gchar** text) {
    if (value) *value = DetailsOf(object)->value;
    if (text) *text = nullptr;
}

AtkRange* Range(AtkValue*) { return atk_range_new(kMinimum, kMaximum, nullptr); }

void InitValue(gpointer table, gpointer) {
    auto* iface = static_cast<AtkValueIface*>(table);
    iface->get_current_value = CurrentValue;
    iface->get_maximum_value = MaximumValue;
    iface->get_minimum_value = MinimumValue;
    iface->get_value_and_text = ValueAndText;
    iface->get_range = Range;
}

// States: a locked control shows but is neither enabled nor focusable.
AtkStateSet* RefStateSet(AtkObject* object) {
    AtkStateSet* states = ATK_OBJECT_CLASS(g_type_class_peek(GTK_TYPE_WIDGET_ACCESSIBLE))->ref_state_set(object);
    if (!DetailsOf(object)->available) {
        atk_state_set_remove_state(states, ATK_STATE_ENABLED);
        atk_state_set_remove_state(states, ATK_STATE_SENSITIVE);
        atk_state_set_remove_state(states, ATK_STATE_FOCUSABLE);
    }
    return states;
}

// The status label is also a polite live region, for the readers that
// follow those; the ones that do not hear it as a notification (below).
AtkAttributeSet* Attributes(AtkObject* object) {
    AtkAttributeSet* attributes =
        ATK_OBJECT_CLASS(g_type_class_peek(GTK_TYPE_WIDGET_ACCESSIBLE))->get_attributes(object);
    if (DetailsOf(object)->role != SkinAccessible::Role::StatusLabel) return attributes;
    for (const char* key : {"live", "container-live"}) {
        auto* attribute = static_cast<AtkAttribute*>(g_malloc(sizeof(AtkAttribute)));
        attribute->name = g_strdup(key);
        attribute->value = g_strdup("polite");
        attributes = g_slist_prepend(attributes, attribute);
    }
    return attributes;
}

void Finalize(GObject* object) {
    SkinAtk* self = reinterpret_cast<SkinAtk*>(object);
    delete self->details;
    self->details = nullptr;
    G_OBJECT_CLASS(g_type_class_peek(GTK_TYPE_WIDGET_ACCESSIBLE))->finalize(object);
}

void SkinAtkClassInit(gpointer klass, gpointer) {
    G_OBJECT_CLASS(klass)->finalize = Finalize;
    ATK_OBJECT_CLASS(klass)->ref_state_set = RefStateSet;
    ATK_OBJECT_CLASS(klass)->get_attributes = Attributes;
}

void SkinAtkInit(GTypeInstance* instance, gpointer) { reinterpret_cast<SkinAtk*>(instance)->details = new Details(); }

GType SkinAtkType() {
    static const GType type = [] {
        const GTypeInfo info = {sizeof(SkinAtkClass), nullptr, nullptr, SkinAtkClassInit, nullptr, nullptr,
                                sizeof(SkinAtk), 0, SkinAtkInit, nullptr};
        const GType registered =
            g_type_register_static(GTK_TYPE_WIDGET_ACCESSIBLE, "BrambletonSkinAccessible", &info, GTypeFlags(0));
        const GInterfaceInfo action = {InitAction, nullptr, nullptr};
        g_type_add_interface_static(registered, ATK_TYPE_ACTION, &action);
        return registered;
    }();
    return type;
}

GType SkinGaugeAtkType() {
    static const GType type = [] {
        const GTypeInfo info = {sizeof(SkinGaugeAtkClass), nullptr, nullptr, nullptr, nullptr, nullptr,
                                sizeof(SkinGaugeAtk), 0, nullptr, nullptr};
        const GType registered =
            g_type_register_static(SkinAtkType(), "BrambletonSkinGaugeAccessible", &info, GTypeFlags(0));
        const GInterfaceInfo value = {InitValue, nullptr, nullptr};
        g_type_add_interface_static(registered, ATK_TYPE_VALUE, &value);
        return registered;
    }();
    return type;
}

AtkRole AtkRoleOf(SkinAccessible::Role role) {
    switch (role) {
        case SkinAccessible::Role::PushButton: return ATK_ROLE_PUSH_BUTTON;
        case SkinAccessible::Role::Link: return ATK_ROLE_LINK;
        case SkinAccessible::Role::Label: return ATK_ROLE_LABEL;
        // A notification is what a screen reader speaks when it shows, from
        // a window in front or behind; a label's changes are spoken only
        // while it has the focus, which a status line never has.
        case SkinAccessible::Role::StatusLabel: return ATK_ROLE_NOTIFICATION;
        case SkinAccessible::Role::ProgressBar: return ATK_ROLE_PROGRESS_BAR;
    }
    return ATK_ROLE_UNKNOWN;
}

GQuark Quark() {
    static const GQuark quark = g_quark_from_static_string("brambleton-skin-accessible");
    return quark;
}

// GTK asks a widget's class for its accessible object. The skinned
// controls share their class with every other window of the toolkit, so the
// class answers the object attached to the widget when there is one and
// GTK's own otherwise.
using GetAccessible = AtkObject* (*)(GtkWidget*);

std::map<GType, GetAccessible>& Originals() {
    static std::map<GType, GetAccessible> originals;
    return originals;
}

AtkObject* AttachedOrOwn(GtkWidget* widget) {
    if (gpointer attached = g_object_get_qdata(G_OBJECT(widget), Quark())) return ATK_OBJECT(attached);
    // A class made after the change inherits it: its nearest changed ancestor knows the original.
    for (GType type = G_OBJECT_TYPE(widget); type != 0; type = g_type_parent(type)) {
        auto found = Originals().find(type);
        if (found != Originals().end()) return found->second(widget);
    }
    return nullptr;
}

void AnswerAttached(GtkWidget* widget) {
    GtkWidgetClass* klass = GTK_WIDGET_GET_CLASS(widget);
    if (klass->get_accessible == AttachedOrOwn) return;
    Originals()[G_OBJECT_TYPE(widget)] = klass->get_accessible;
    klass->get_accessible = AttachedOrOwn;
}

// Owned by its widget (the qualifier data holds the one reference); when the
// widget goes, the object is cut loose so that an assistive technology still
// holding it sees it gone (defunct) instead of a freed widget.
void Release(gpointer object) { g_object_unref(object); }

void OnWidgetDestroyed(GtkWidget* widget, gpointer) {
    gpointer attached = g_object_steal_qdata(G_OBJECT(widget), Quark());
    if (!attached) return;
    DetailsOf(attached)->activate = nullptr;
    gtk_accessible_set_widget(GTK_ACCESSIBLE(attached), nullptr);
    g_object_unref(attached);
}

AtkObject* AttachedTo(wxWindow* window) {
    if (!window) return nullptr;
    GtkWidget* widget = window->GetHandle();
    if (!widget) return nullptr;
    gpointer attached = g_object_get_qdata(G_OBJECT(widget), Quark());
    return attached ? ATK_OBJECT(attached) : nullptr;
}

}  // namespace

void SkinAccessible::Attach(wxWindow* window, Role role, const wxString& name, std::function<void()> activate) {
    if (!window || !window->GetHandle()) return;
    GtkWidget* widget = window->GetHandle();
    AtkObject* object = AttachedTo(window);
    if (!object) {
        AnswerAttached(widget);
        const GType type = role == Role::ProgressBar ? SkinGaugeAtkType() : SkinAtkType();
        object = ATK_OBJECT(g_object_new(type, "widget", widget, nullptr));
        atk_object_initialize(object, widget);
        g_object_set_qdata_full(G_OBJECT(widget), Quark(), object, Release);
        g_signal_connect(widget, "destroy", G_CALLBACK(OnWidgetDestroyed), nullptr);
    }
    DetailsOf(object)->role = role;
    DetailsOf(object)->activate = std::move(activate);
    // An empty status line stays a label: shown with the window, a
    // notification without text would be read out as just "notification".
    atk_object_set_role(object, role == Role::StatusLabel && name.empty() ? ATK_ROLE_LABEL : AtkRoleOf(role));
    atk_object_set_name(object, name.utf8_str());
}

void SkinAccessible::SetName(wxWindow* window, const wxString& name) {
    AtkObject* object = AttachedTo(window);
    if (!object) return;
    const wxScopedCharBuffer text = name.utf8_str();
    const char* current = atk_object_get_name(object);
    if (current && std::strcmp(current, text.data()) == 0) return;
    // Emits the name change that the assistive technology hears.
    atk_object_set_name(object, text);
    // The status line shows itself again with each new text: the event on
    // which a notification is spoken.
    if (DetailsOf(object)->role == Role::StatusLabel && text.length() != 0 && HasWidget(object)) {
        atk_object_set_role(object, ATK_ROLE_NOTIFICATION);
        atk_object_notify_state_change(object, ATK_STATE_SHOWING, TRUE);
    }
}

void SkinAccessible::SetDescription(wxWindow* window, const wxString& description) {
    AtkObject* object = AttachedTo(window);
    if (!object) return;
    const wxScopedCharBuffer text = description.utf8_str();
    const char* current = atk_object_get_description(object);
    if (current && std::strcmp(current, text.data()) == 0) return;
    atk_object_set_description(object, text);
}

void SkinAccessible::SetValue(wxWindow* window, double percent) {
    AtkObject* object = AttachedTo(window);
    if (!object || DetailsOf(object)->value == percent) return;
    DetailsOf(object)->value = percent;
    g_object_notify(G_OBJECT(object), "accessible-value");
}

void SkinAccessible::SetAvailable(wxWindow* window, bool available) {
    AtkObject* object = AttachedTo(window);
    if (!object || DetailsOf(object)->available == available) return;
    DetailsOf(object)->available = available;
    atk_object_notify_state_change(object, ATK_STATE_ENABLED, available);
    atk_object_notify_state_change(object, ATK_STATE_SENSITIVE, available);
}

wxString SkinAccessible::GetName(wxWindow* window) {
    AtkObject* object = AttachedTo(window);
    const char* name = object ? atk_object_get_name(object) : nullptr;
    return name ? wxString::FromUTF8(name) : wxString();
}

void SkinAccessible::NameNative(wxWindow* window, const wxString& name) {
    if (!window || !window->GetHandle()) return;
    // A text box's handle may be the scrolled box around the text view.
    GtkWidget* widget = window->GetHandle();
    if (GTK_IS_SCROLLED_WINDOW(widget)) {
        GtkWidget* inner = gtk_bin_get_child(GTK_BIN(widget));
        if (inner) widget = inner;
    }
    atk_object_set_name(gtk_widget_get_accessible(widget), name.utf8_str());
}

#else

void SkinAccessible::Attach(wxWindow*, Role, const wxString&, std::function<void()>) {}
void SkinAccessible::SetName(wxWindow*, const wxString&) {}
void SkinAccessible::SetDescription(wxWindow*, const wxString&) {}
void SkinAccessible::SetValue(wxWindow*, double) {}
void SkinAccessible::SetAvailable(wxWindow*, bool) {}
wxString SkinAccessible::GetName(wxWindow*) { return wxString(); }
void SkinAccessible::NameNative(wxWindow*, const wxString&) {}

#endif
