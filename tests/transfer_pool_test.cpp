// TransferPool without a server: handles tied to their connections, and
// which handles are kept for the next transfer.

#include "download/download_item.h"
#include "download/transfer_pool.h"

#include <gtest/gtest.h>

#include <curl/curl.h>

namespace {

// Each case drops one of two started connections and looks at whether a third gets its handle.
// Reuse needs keep to be true and the connection neither paused nor paced: "held paused" asks to
// keep, yet its handle is not handed on.
TEST(TransferPoolTest, TiesHandlesToTheirConnectionsAndKeepsCleanOnes) {
    struct Case {
        const char* name;
        bool paused;
        bool paced;
        bool keep;
        bool reused;
    } cases[] = {
        {"ended cleanly", false, false, true, true},
        {"failed", false, false, false, false},
        {"held paused", true, false, true, false},
        {"held for the speed limit", false, true, true, false},
    };
    DownloadItem item("g", "id", "/tmp/none", "http://127.0.0.1:9/f", 100, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new pool per case, so no spare handle carries over from the case before.
        TransferPool pool{CurlMultiPtr(curl_multi_init())};
        Connection& first = pool.Add(nullptr, item, 1);
        EXPECT_EQ(first.id, 1);
        ASSERT_FALSE(first.handle) << "no spare yet";
        first.handle = CurlEasyPtr(curl_easy_init());
        // Remembered before Drop, because first must not be used afterwards; from then on only the
        // address is compared.
        CURL* const handle = first.handle.get();
        pool.Start(first);
        Connection& second = pool.Add(nullptr, item, 2);
        second.handle = CurlEasyPtr(curl_easy_init());
        pool.Start(second);
        // Also shows that adding the second connection did not move the first.
        EXPECT_EQ(pool.Find(handle), &first);
        EXPECT_EQ(pool.Find(second.handle.get()), &second);

        first.paused = c.paused;
        first.paced = c.paced;
        pool.Drop(first, c.keep);
        // The dropped connection leaves the pool even when its handle is kept as a spare.
        ASSERT_EQ(pool.Size(), 1u);
        EXPECT_EQ(pool.All().front().get(), &second);
        Connection& third = pool.Add(nullptr, item, 3);
        // cppcheck-suppress mismatchingContainers ; two handle pointers compared, no iterators
        EXPECT_EQ(third.handle.get() == handle, c.reused);
    }
}

}  // namespace
