#pragma once

// Process-wide library set-up: image handlers, the internet file-system
// handler and libcurl's global state (usable from every thread afterwards).
class Libraries {
public:
    Libraries();
    ~Libraries();
    Libraries(const Libraries&) = delete;
    Libraries& operator=(const Libraries&) = delete;
};
