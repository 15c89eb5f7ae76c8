/*
 * Fetches one byte range of a file into a string with a single blocking transfer. Read keeps a
 * Sink on its stack; libcurl hands each piece of the body to Collect, which fills the string
 * through that Sink and ends the transfer early by returning 0. Read then judges the outcome by
 * HTTP status first, byte count next, and the curl code last.
 */
#include "net/range_reader.h"

#include "net/curler.h"

#include <stdexcept>

namespace {

struct Sink {
    CURL* handle = nullptr;
    std::string* bytes = nullptr;
    uint64_t length = 0;
    const std::atomic<bool>* cancel = nullptr;
    long status = 0;
};

size_t Collect(char* data, size_t size, size_t count, void* target) {
    Sink& sink = *static_cast<Sink*>(target);
    // 0 stands for "not asked yet", so the status is looked up once, at the first piece of the
    // body.
    if (sink.status == 0) curl_easy_getinfo(sink.handle, CURLINFO_RESPONSE_CODE, &sink.status);
    // Anything but a partial answer (the whole file, an error page) is not
    // the range: not a byte more of it is taken.
    if (sink.status != 206 || *sink.cancel) return 0;
    const size_t got = size * count;
    // Cannot wrap below zero, since no more than length bytes are ever appended. With length 10
    // and 8 bytes held, a piece of 5 leaves room for 2: those are kept and the transfer ends.
    const uint64_t room = sink.length - sink.bytes->size();
    if (got > room) {
        sink.bytes->append(data, static_cast<size_t>(room));
        return 0;
    }
    sink.bytes->append(data, got);
    return got;
}

}  // namespace

RangeReader::Result RangeReader::Read(const wxString& url, uint64_t offset, uint64_t length, std::string& bytes,
                                      std::string& problem, const std::atomic<bool>& cancel) {
    bytes.clear();
    if (length == 0) return Result::Read;
    Sink sink;
    sink.bytes = &bytes;
    sink.length = length;
    sink.cancel = &cancel;
    CURLcode code = CURLE_OK;
    try {
        CURLer curler;
        if (share) curler.UseShare(share);
        // The last position is inclusive: offset 100 and length 50 ask for 100 to 149. The early
        // return for length 0 keeps this subtraction from wrapping.
        CurlEasyPtr handle = curler.CreateRangeTransfer(url, &sink, Collect, offset, offset + length - 1);
        sink.handle = handle.get();
        const CURLer::FetchLimits limits = CURLer::GetFetchLimits();
        curl_easy_setopt(handle.get(), CURLOPT_CONNECTTIMEOUT_MS, limits.connectMillis);
        curl_easy_setopt(handle.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(handle.get(), CURLOPT_LOW_SPEED_TIME, limits.stallSeconds);
        code = curl_easy_perform(handle.get());
        // An answer without a body never reaches Collect, so its status is still 0 here.
        if (sink.status == 0) curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &sink.status);
    } catch (const std::runtime_error& e) {
        problem = e.what();
        return Result::Failed;
    }
    if (sink.status == 200) {
        problem = "the server ignores byte ranges";
        return Result::Ignored;
    }
    if (sink.status != 206) {
        problem = "HTTP status " + std::to_string(sink.status);
        return Result::Failed;
    }
    // Must come before the test of code: a transfer that Collect cut after filling the range ends
    // with a curl error, yet the range is complete.
    if (bytes.size() == length) return Result::Read;
    if (cancel) {
        problem = "stopped";
        return Result::Failed;
    }
    if (code != CURLE_OK) {
        problem = CURLer::ReasonOf(code);
        return Result::Failed;
    }
    return Result::Read;  // the file ends within the range
}
