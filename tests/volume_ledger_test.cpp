/*
 * Drives a VolumeLedger through tables of events and compares what it reports with hand-worked
 * answers. The first test replays arrivals, finished entries and deletions on one fixed layout and
 * checks both reports after every step, so a wrong change shows at the step that made it. The
 * second gives each case its own layout and checks the limit on a batch and whether finishing that
 * batch completes the archive.
 */
#include "download/volume_ledger.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Three volumes of 100 bytes; entries at 0, 40 (runs into volume 1), 130,
// 200 and the directory at 260, in volume 2.
VolumeLedger ThreeVolumes() {
    // Entry 0 covers bytes 0 to 39, entry 1 covers 40 to 129 and so needs volumes 0 and 1, entry 2
    // covers 130 to 199 and needs volume 1 alone, entry 3 covers 200 to 259 in volume 2. The steps
    // below depend on exactly these spans.
    VolumeLedger ledger({100, 100, 100});
    ledger.SetEntries({0, 40, 130, 200}, 260);
    return ledger;
}

using Sizes = std::vector<size_t>;

// What can be extracted follows the volumes that arrived, in archive
// order, and a volume goes once nothing still to be extracted needs it.
TEST(VolumeLedgerTest, EntriesFollowTheArrivedVolumesInArchiveOrder) {
    struct Step {
        enum { Arrive, Done, Delete } what;
        size_t number;
        Sizes ready;      // Ready(10) afterwards
        Sizes deletable;  // Deletable() afterwards
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // Volume 0 stays undeletable until entry 1 is done too, because that entry begins in it. With
    // everything there, the first batch is {0, 1}: entry 2 starts in volume 1, past the volume
    // where entry 0 ends.
    const Case cases[] = {
        {"in order, the spanning entry waits for the next volume",
         {{Step::Arrive, 0, {0}, {}},
          {Step::Done, 0, {}, {}},
          {Step::Arrive, 1, {1, 2}, {}},
          {Step::Done, 1, {2}, {0}},
          {Step::Delete, 0, {2}, {}},
          {Step::Done, 2, {}, {1}},
          {Step::Arrive, 2, {3}, {1}},
          {Step::Done, 3, {}, {1, 2}}}},
        {"a later volume first: nothing comes out of order",
         {{Step::Arrive, 2, {}, {}}, {Step::Arrive, 0, {0}, {}}, {Step::Arrive, 1, {0, 1}, {}}}},
        {"all there at once: one volume's worth at a time",
         {{Step::Arrive, 0, {0}, {}},
          {Step::Arrive, 1, {0, 1}, {}},
          {Step::Arrive, 2, {0, 1}, {}},
          {Step::Done, 0, {1, 2}, {}},
          {Step::Done, 1, {2}, {0}},
          {Step::Done, 2, {3}, {0, 1}},
          {Step::Done, 3, {}, {0, 1, 2}}}},
        {"entries done by a journal are passed over",
         {{Step::Done, 0, {}, {}}, {Step::Done, 1, {}, {}}, {Step::Arrive, 0, {}, {0}}, {Step::Arrive, 1, {2}, {0}}}},
        {"a deleted volume counts as arrived and holds nothing back",
         {{Step::Done, 0, {}, {}}, {Step::Done, 1, {}, {}}, {Step::Delete, 0, {}, {}}, {Step::Arrive, 1, {2}, {}}}},
        {"an entry still to come in a deleted volume holds the rest back",
         {{Step::Delete, 0, {}, {}}, {Step::Arrive, 1, {}, {}}, {Step::Arrive, 2, {}, {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VolumeLedger ledger = ThreeVolumes();
        for (size_t s = 0; s < c.steps.size(); ++s) {
            SCOPED_TRACE("step " + std::to_string(s));
            const Step& step = c.steps[s];
            if (step.what == Step::Arrive) ledger.Arrived(step.number);
            if (step.what == Step::Done) ledger.Done(step.number);
            if (step.what == Step::Delete) ledger.Deleted(step.number);
            EXPECT_EQ(ledger.Ready(10), step.ready);
            EXPECT_EQ(ledger.Deletable(), step.deletable);
        }
    }
}

TEST(VolumeLedgerTest, SpansAndLimits) {
    struct Case {
        const char* name;
        std::vector<uint64_t> volumes;
        std::vector<uint64_t> headers;
        uint64_t directory;
        Sizes arrive;
        size_t most;
        Sizes ready;
        bool allDone;  // after every ready entry is done
    };
    // With headers {150, 0, 60} entry 0 covers 150 to 199. It is first in the directory, so with
    // volume 0 alone nothing is ready, although entry 1 (0 to 59) is wholly there.
    const Case cases[] = {
        {"a plain archive is one volume", {500}, {0, 100, 300}, 450, {0}, 10, {0, 1, 2}, true},
        {"at most `most` at a time", {500}, {0, 100, 300}, 450, {0}, 2, {0, 1}, false},
        {"an entry ending exactly at a volume's end needs only that one", {100, 100}, {0, 50}, 100, {0}, 10, {0, 1},
         true},
        {"an entry's end is the next header by offset, not by directory order", {100, 100, 100}, {150, 0, 60},
         200, {0}, 10, {}, false},
        {"the same, once its volumes are there", {100, 100, 100}, {150, 0, 60}, 200, {0, 1}, 10, {0, 1, 2}, true},
        {"no entries", {100}, {}, 0, {}, 10, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VolumeLedger ledger(c.volumes);
        ledger.SetEntries(c.headers, c.directory);
        for (size_t v : c.arrive) ledger.Arrived(v);
        EXPECT_EQ(ledger.Ready(c.most), c.ready);
        // Only the reported batch is finished, so a batch cut short at two of three entries must
        // leave AllDone false.
        for (size_t i : c.ready) ledger.Done(i);
        EXPECT_EQ(ledger.AllDone(), c.allDone);
    }
}

}  // namespace
