#pragma once

#include <wx/string.h>

#include <cstdint>

// The player's choices that outlive a run, kept in "settings.xml" in the
// work folder:
//
//   <settings><max_speed>2097152</max_speed></settings>
//
// max_speed: the download speed limit in bytes per second, 0 for none.
class PlayerSettings {
public:
    static constexpr const char* kFileName = "settings.xml";

    // A missing file gives the defaults; an unreadable one, or a value that
    // is not a plain non-negative number, gives the defaults for what it
    // spoils and a warning in the log.
    static PlayerSettings Load(const wxString& path);
    // Replaces the file atomically (temporary file, flushed, renamed), so a
    // failed save never leaves a truncated file; false when it could not.
    bool Save(const wxString& path) const;

    uint64_t GetMaxSpeed() const { return maxSpeed; }
    void SetMaxSpeed(uint64_t bytesPerSecond) { maxSpeed = bytesPerSecond; }

private:
    uint64_t maxSpeed = 0;
};
