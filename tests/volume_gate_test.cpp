// What the extraction beside the download lets the download start: within
// an archive's hold of the first volume still needed, every volume while
// the extraction itself waits for one, and all once it ended.

#include "download/volume_gate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::vector<std::string> kVolumes = {"a.001", "a.002", "a.003", "a.004", "a.005"};

TEST(VolumeGate, StartsAVolumeOnlyWithinTheHold) {
    struct Case {
        const char* name;
        std::function<void(VolumeGate&)> steps;
        std::vector<bool> mayStart;  // of kVolumes, then of a file of no archive
    } const cases[] = {
        {"before the extraction's own hold", [](VolumeGate&) {}, {true, true, false, false, false, true}},
        {"a hold of three", [](VolumeGate& g) { g.SetHold("a.001", 3); }, {true, true, true, false, false, true}},
        {"a released volume moves the hold on",
         [](VolumeGate& g) {
             g.SetHold("a.001", 3);
             g.Released("a.001");
         },
         {true, true, true, true, false, true}},
        {"only from the first volume still needed",
         [](VolumeGate& g) {
             g.SetHold("a.001", 2);
             g.Released("a.002");
         },
         {true, true, false, false, false, true}},
        {"volumes an earlier run used up",
         [](VolumeGate& g) {
             for (const char* v : {"a.001", "a.002", "a.003"}) g.Released(v);
         },
         {true, true, true, true, true, true}},
        {"a hold of 0: the archive is read only once all of it is here",
         [](VolumeGate& g) { g.SetHold("a.001", 0); }, {true, true, true, true, true, true}},
        {"the extraction ended", [](VolumeGate& g) { g.Unhold(); }, {true, true, true, true, true, true}},
        {"another archive's hold", [](VolumeGate& g) { g.SetHold("b.001", 0); },
         {true, true, false, false, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VolumeGate gate;
        gate.Hold(kVolumes);
        c.steps(gate);
        std::vector<bool> mayStart;
        for (const std::string& path : kVolumes) mayStart.push_back(gate.MayStart(path));
        mayStart.push_back(gate.MayStart("readme.bin"));
        EXPECT_EQ(mayStart, c.mayStart);
    }
}

// Held back at the third volume, the download goes on once the extraction
// has nothing to do but wait for a volume, and once it frees one.
TEST(VolumeGate, AWaitingExtractionOrAFreedVolumeLetsTheDownloadGo) {
    using namespace std::chrono_literals;
    for (const bool release : {false, true}) {
        SCOPED_TRACE(release ? "a volume freed" : "the extraction waits");
        VolumeGate gate;
        gate.Hold(kVolumes);
        ASSERT_FALSE(gate.MayStart("a.003"));
        std::thread extraction([&] {
            if (release) gate.Released("a.001");
            else gate.Wait(0, 60s);  // until the download's next arrival
        });
        // A watchdog only: either wakes the download at once.
        gate.WaitForRoom("a.003", 60s);
        EXPECT_TRUE(release || gate.MayStart("a.003"));
        gate.Arrived("a.003");
        extraction.join();
        // Working again, the extraction holds the download back again.
        EXPECT_EQ(gate.MayStart("a.003"), release);
        EXPECT_FALSE(gate.MayStart("a.004"));
        EXPECT_FALSE(gate.WithinHold("a.004"));
    }
}

// While the extraction waits, one file goes per look: once something
// arrived, the next waits until the extraction has looked again. Files
// fetched ahead get only the hold.
TEST(VolumeGate, AWaitingExtractionLetsOneFileThroughPerLook) {
    using namespace std::chrono_literals;
    VolumeGate gate;
    gate.Hold(kVolumes);
    std::mutex mutex;
    std::condition_variable looked;
    int looks = 0;
    bool over = false;
    std::thread extraction([&] {
        // Waits until a.005 is in, looking at each arrival.
        uint64_t seen = 0;
        while (!gate.Has("a.005")) {
            seen = gate.Wait(seen, 60s);
            std::lock_guard<std::mutex> guard(mutex);
            ++looks;
            looked.notify_all();
        }
        std::lock_guard<std::mutex> guard(mutex);
        over = true;
    });
    for (const char* volume : {"a.003", "a.004", "a.005"}) {
        SCOPED_TRACE(volume);
        gate.WaitForRoom(volume, 60s);  // a watchdog only
        EXPECT_TRUE(gate.MayStart(volume));
        EXPECT_FALSE(gate.WithinHold(volume));
        std::unique_lock<std::mutex> held(mutex);
        const int before = looks;
        held.unlock();
        gate.Arrived(volume);
        if (std::string(volume) != "a.005") {
            // Until the extraction looked, nothing more goes.
            held.lock();
            if (looks == before) {
                EXPECT_FALSE(gate.MayStart("a.005"));
            }
            looked.wait_for(held, 60s, [&] { return looks > before; });
        }
    }
    extraction.join();
    EXPECT_TRUE(over);
}

}  // namespace
