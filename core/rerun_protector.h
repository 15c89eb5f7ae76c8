#pragma once

#include "platform/instance_lock.h"

#include <wx/string.h>

// Keeps a second copy of the downloader for the same configuration from
// running, for every user of the machine.
class RerunProtector {
public:
    // Takes the guard "Global\" + id (lower-cased); false when another copy
    // holds it. Never raises.
    bool Acquire(const wxString& instanceId);

private:
    InstanceLock mutex;
};
