#include "app/brambleton.h"

#include <wx/log.h>

// The toolkit's entry point, with assertions silenced and message-level log
// records enabled before the application object exists.
class BrambletonEntry {
public:
    BrambletonEntry() {
        wxSetAssertHandler(nullptr);
        wxLog::SetLogLevel(wxLOG_Info);
    }
};
static BrambletonEntry gEntry;

wxIMPLEMENT_APP(brambleton);
