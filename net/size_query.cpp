/*
 * Asks for the sizes of many urls over one curl multi handle, then turns to mirrors for those left
 * unanswered. QueryAll keeps a limited number of transfers in flight and stores each result under
 * the index of its url, so they may finish in any order. QueryWithMirrors runs it once for the
 * main urls and once per mirror round, mapping each round's shorter result list back to the files.
 */
#include "net/size_query.h"

#include "core/app_services.h"
#include "net/curler.h"
#include "log/logger.h"

#include <map>
#include <utility>
#include <stdexcept>

std::vector<double> SizeQuery::QueryAll(const std::vector<wxString>& urls, const std::atomic<bool>& cancel,
                                        int parallel, std::vector<bool>* answered,
                                        std::shared_ptr<ConnectionShare> share) {
    // These defaults are what a url keeps when its query never starts or never ends, as after a
    // cancel.
    std::vector<double> sizes(urls.size(), 0.0);
    if (answered) answered->assign(urls.size(), false);
    if (urls.empty()) return sizes;
    CURLer curler;
    if (share) curler.UseShare(std::move(share));
    CurlMultiPtr multi;
    try {
        multi = curler.CreateMulti();
    } catch (const std::runtime_error& e) {
        AppServices::GetLogger()->ErrorLog(e.what());
        return sizes;
    }

    // Handles in flight, keyed by handle, with the index of their url. Every
    // handle leaves the multi handle before it is released.
    std::map<CURL*, std::pair<size_t, CurlEasyPtr>> active;
    auto detachAll = [&]() {
        for (auto& entry : active) CURLer::DetachTransfer(multi.get(), entry.first);
        active.clear();
    };
    // Handles of ended queries, configured again for the next ones: a new
    // handle per file costs more than the answer on a local network.
    std::vector<CurlEasyPtr> idle;
    size_t next = 0;
    try {
        while (!cancel && (next < urls.size() || !active.empty())) {
            // Tops the transfers up to the limit: with 20 urls and parallel 8, the first pass
            // starts 8, and once 3 have ended the next pass starts 3 more. Needs parallel to be at
            // least 1.
            while (next < urls.size() && active.size() < static_cast<size_t>(parallel)) {
                try {
                    CurlEasyPtr handle;
                    if (!idle.empty()) {
                        handle = std::move(idle.back());
                        idle.pop_back();
                        curler.ReuseSizeQuery(handle.get(), urls[next]);
                    } else {
                        handle = curler.CreateSizeQuery(urls[next]);
                    }
                    // Taken before the move below empties handle; curl's messages name the
                    // transfer by this pointer, so it is also the map's key.
                    CURL* raw = handle.get();
                    if (CURLer::AddTransfer(multi.get(), raw) == CURLM_OK)
                        active.emplace(raw, std::make_pair(next, std::move(handle)));
                } catch (const std::runtime_error& e) {
                    AppServices::GetLogger()->ErrorLog(e.what());
                }
                // Advances after a failed setup too, so a url that cannot be started is passed
                // over instead of being tried forever.
                ++next;
            }
            int running = 0;
            CURLer::PerformAll(multi.get(), running);
            int remaining = 0;
            while (CURLMsg* message = CURLer::ReadDone(multi.get(), remaining)) {
                if (message->msg != CURLMSG_DONE) continue;
                auto found = active.find(message->easy_handle);
                if (found == active.end()) continue;
                // Results are read before the detach, because libcurl does not keep the message
                // valid once its handle is removed from the multi handle.
                sizes[found->second.first] = CURLer::ReadContentLength(found->first, message->data.result);
                // A finished transfer alone is not enough: an error status such as 404 also counts
                // as unanswered, so QueryWithMirrors goes on to a mirror.
                if (answered)
                    (*answered)[found->second.first] = message->data.result == CURLE_OK &&
                                                       !CURLer::IsErrorStatus(CURLer::GetResponseCode(found->first));
                CURLer::DetachTransfer(multi.get(), found->first);
                idle.push_back(std::move(found->second.second));
                active.erase(found);
            }
            // With nothing running there is no activity to wait for, and the loop goes straight on
            // to start the next urls.
            if (!active.empty() && running > 0) CURLer::WaitActivity(multi.get(), 100);
        }
    } catch (const std::runtime_error& e) {
        AppServices::GetLogger()->ErrorLog(e.what());
    }
    // After a cancel or an exception, transfers may still be in flight here.
    detachAll();
    return sizes;
}

std::vector<double> SizeQuery::QueryWithMirrors(const std::vector<wxString>& urls,
                                                const std::vector<std::vector<wxString>>& mirrors,
                                                const std::atomic<bool>& cancel, int parallel,
                                                std::vector<bool>* answered,
                                                const std::shared_ptr<ConnectionShare>& share) {
    // Kept locally because the rounds below need it even when the caller passes no answered.
    std::vector<bool> got;
    std::vector<double> sizes = QueryAll(urls, cancel, parallel, &got, share);
    // Round k asks the k-th mirror of every file still without an answer.
    for (size_t round = 0; !cancel; ++round) {
        std::vector<wxString> asked;
        std::vector<size_t> files;
        for (size_t i = 0; i < urls.size() && i < mirrors.size(); ++i) {
            if (got[i] || round >= mirrors[i].size()) continue;
            asked.push_back(mirrors[i][round]);
            // files[k] remembers which file asked[k] belongs to. If files 1 and 3 are open in
            // round 0, files is {1, 3} and now[1] becomes sizes[3].
            files.push_back(i);
        }
        // A file that has an answer or has run out of mirrors never comes back in a later round,
        // so an empty round ends the search.
        if (asked.empty()) break;
        std::vector<bool> gotNow;
        const std::vector<double> now = QueryAll(asked, cancel, parallel, &gotNow, share);
        for (size_t k = 0; k < files.size(); ++k) {
            if (!gotNow[k]) continue;
            sizes[files[k]] = now[k];
            got[files[k]] = true;
        }
    }
    if (answered) *answered = got;
    return sizes;
}
