#include "core/rerun_protector.h"

#include "config/text_utils.h"

bool RerunProtector::Acquire(const wxString& instanceId) {
    mutex.Release();
    const std::string name = ToAnsi("Global\\" + instanceId.Lower());
    return mutex.Acquire(name);
}
