#include "core/rerun_protector.h"


bool RerunProtector::Acquire(const wxString& instanceId) {
    mutex.Release();
    // The locale's narrow form, as every other name of the system; a name
    // that cannot be converted is "" and takes no lock.
    const wxCharBuffer narrow = ("Global\\" + instanceId.Lower()).mb_str(wxConvLibc);
    const std::string name = narrow.length() ? std::string(narrow.data(), narrow.length()) : std::string();
    return mutex.Acquire(name);
}
