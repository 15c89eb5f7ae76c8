#pragma once

#include <cstdint>

// The whole of an install whose archives are extracted beside the
// download: the bytes still to download and the bytes to extract, counted
// as one job, so that the gauge and the dock are full only once the game
// is in place. The extraction's total grows archive by archive as it
// reads their directories, so the size worker's figure from before the
// download stands until the extraction's own is larger. GUI thread only.
class InstallProgress {
public:
    struct Figures {
        uint64_t done = 0;
        uint64_t total = 0;
    };

    // A new run; `extractionExpected`: what the extraction will write, as
    // known before its first byte (0: not known).
    void Start(uint64_t extractionExpected);
    // The download's figures, and the extraction's, as their notifications
    // carry them.
    void Download(uint64_t done, uint64_t total);
    void Extraction(uint64_t done, uint64_t total);
    // Every entry is in place.
    void Finished() { finished = true; }

    // Both together. Short of Finished, done stays below the total: the
    // download's last byte, or a figure the extraction has not sent yet,
    // never reads as the end.
    Figures Whole() const;

private:
    Figures download;
    Figures extraction;
    uint64_t expected = 0;
    bool finished = false;
};
