#include "config/box_caption.h"

#include "config/multi_lang.h"

const char* BoxCaption::Key(Kind kind) {
    switch (kind) {
        case Kind::Error: return "T_CAPTION_ERROR";
        case Kind::Notice: return "T_CAPTION_NOTICE";
        case Kind::Stop: return "T_CAPTION_STOP";
        case Kind::Resume: return "T_CAPTION_RESUME";
        case Kind::ShortcutCreated: return "T_CAPTION_SHORTCUT";
    }
    return "T_CAPTION_ERROR";
}

const char* BoxCaption::English(Kind kind) {
    switch (kind) {
        case Kind::Error: return "Error";
        case Kind::Notice: return "Notice";
        case Kind::Stop: return "Stop";
        case Kind::Resume: return "Resume";
        case Kind::ShortcutCreated: return "Shortcut Created";
    }
    return "Error";
}

wxString BoxCaption::Of(const MultiLang& texts, Kind kind) { return texts.GetTextOr(Key(kind), English(kind)); }
