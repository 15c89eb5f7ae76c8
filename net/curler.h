#pragma once

#include "log/c_handle.h"
#include "net/fetch_error.h"

#include <wx/string.h>

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

class ConnectionShare;

// Owners of libcurl handles. An easy handle that was added to a multi handle
// must be removed from it (CURLer::DetachTransfer) before its owner goes.
using CurlEasyPtr = CHandle<CURL, curl_easy_cleanup>;
using CurlMultiPtr = CHandle<CURLM, curl_multi_cleanup>;
using CurlUrlPtr = CHandle<CURLU, curl_url_cleanup>;

// The HTTP client for plain downloads: small documents into memory (Fetch),
// file sizes (QueryContentLength) and byte-range transfers driven through one
// multi handle by the download thread. Every libcurl failure is raised as
// std::runtime_error with an "http accessor" message, except in
// QueryContentLength, which logs and answers 0.
//
// No lock: Fetch writes through `buffer`, so one instance serves one caller
// at a time and every thread makes its own. Handles are used by one thread
// at a time; only WakeUp may be called from another thread.
class CURLer {
public:
    using WriteCallback = size_t (*)(char* data, size_t size, size_t count, void* target);

    // A document fetch gives up when connecting takes longer than
    // connectMillis, or when less than one byte a second arrives for
    // stallSeconds (a server that accepts and never answers). Either ends
    // the fetch with TimeLimitError.
    struct FetchLimits {
        long connectMillis;
        long stallSeconds;
    };
    static constexpr FetchLimits kFetchLimits{10000, 30};
    // Tests shorten them; applies to fetches that start afterwards.
    static void SetFetchLimits(FetchLimits limits);
    static FetchLimits GetFetchLimits();

    // The failure of a fetch whose time limit expired: trying again would
    // only wait as long once more.
    class TimeLimitError : public FetchError {
    public:
        using FetchError::FetchError;
    };
    // The failure of a fetch whose answer passed its size cap: the rest was
    // not read, and asking again would only bring as much.
    class TooLargeError : public FetchError {
    public:
        using FetchError::FetchError;
    };
    // Caps of the answers read whole into memory.
    static constexpr size_t kDocumentCap = 16u << 20;
    static constexpr size_t kSignatureCap = 4u << 10;
    static constexpr size_t kThrowIntervalCap = 64u << 10;
    static constexpr size_t kPictureCap = 8u << 20;
    static constexpr size_t kProbeCap = kDocumentCap;
    // Why a transfer that ended with code failed, for the person.
    static std::string ReasonOf(CURLcode code);

    CURLer();
    ~CURLer() = default;
    // Every handle this instance configures from now on keeps its
    // connections in `share` (see ConnectionShare), which the instance holds
    // as long as it lives: its handles must be gone before it goes.
    void UseShare(std::shared_ptr<ConnectionShare> share);
    CURLer(const CURLer&) = delete;
    CURLer& operator=(const CURLer&) = delete;

    static void CheckHandle(CURL* handle);
    static void CheckCode(CURLcode code);
    static void CheckMultiCode(CURLMcode code);
    static void CheckStatus(long status);

    // GET url into target (cleared first), within the fetch limits; a
    // failure is raised as FetchError (TimeLimitError for a limit). On
    // success target ends with one extra zero byte; on failure it holds
    // whatever body arrived. A cancel flag that becomes true ends the fetch
    // within about a tenth of a second (it then raises the aborted code).
    // An answer of more than maxBytes ends the fetch with TooLargeError as
    // soon as its announced length or its bytes pass the cap.
    void Fetch(const wxString& url, std::vector<char>& target, const std::atomic<bool>* cancel = nullptr,
               size_t maxBytes = kDocumentCap);
    // HEAD url: the announced size, -1 when the server gives none, 0 on any
    // failure (logged).
    double QueryContentLength(const wxString& url);
    // The HEAD request of QueryContentLength, configured but not performed,
    // for callers that drive many of them through one multi handle.
    CurlEasyPtr CreateSizeQuery(const wxString& url);
    // The same on the handle of an ended size query (out of its multi
    // handle), which keeps its buffers. Raises like CreateSizeQuery.
    void ReuseSizeQuery(CURL* handle, const wxString& url);
    // What QueryContentLength answers for a finished size query whose
    // transfer ended with result: the size, -1, or 0 (failure, logged).
    static double ReadContentLength(CURL* handle, CURLcode result);
    // A configured, not yet performed transfer of bytes start..end of url
    // ("Range: bytes=start-end"; the caller passes the file size as end and
    // servers clip it). Raises with ", range : start-end" appended.
    CurlEasyPtr CreateRangeTransfer(const wxString& url, void* target, WriteCallback callback,
                                    uint64_t start, uint64_t end);
    // The same on a handle of an earlier transfer that has ended (taken out
    // of its multi handle): the handle keeps its receive buffer, so a run of
    // many small files does not allocate one per file. Raises like
    // CreateRangeTransfer; the handle is then unusable and must go.
    void ReuseRangeTransfer(CURL* handle, const wxString& url, void* target, WriteCallback callback, uint64_t start,
                            uint64_t end);

    CurlMultiPtr CreateMulti();
    static void DestroyMulti(CurlMultiPtr& multi) { multi.reset(); }
    static void DestroyTransfer(CurlEasyPtr& handle) { handle.reset(); }
    static CURLMcode AddTransfer(CURLM* multi, CURL* handle);
    // Takes the handle out of its multi handle again; harmless when it is in none.
    static void DetachTransfer(CURLM* multi, CURL* handle);
    // curl_multi_perform until it stops asking to be called again.
    static void PerformAll(CURLM* multi, int& running);
    // Waits up to timeoutMillis for socket activity: the number of ready
    // sockets, 0 when the whole time passed quietly, 1 when libcurl ended
    // the wait early for work of its own (or WakeUp was called). Does not
    // sleep a fixed second when libcurl has no socket yet.
    static int WaitActivity(CURLM* multi, int timeoutMillis = 1000);
    // Ends a WaitActivity under way on another thread (thread-safe).
    static void WakeUp(CURLM* multi);
    static long GetResponseCode(CURL* handle);
    // The length the answer's headers announce, -1 when they name none.
    static long long GetContentLength(CURL* handle);
    // The answer's value of a header, nullptr when it has none.
    static const char* HeaderOf(CURL* handle, const char* name);
    static bool IsErrorStatus(long status) { return status > 399; }
    static CURLMsg* ReadDone(CURLM* multi, int& remaining);
    static uint64_t GetSpeed(CURL* handle);
    static void PauseTransfer(CURL* handle);
    static void ContinueTransfer(CURL* handle);

    // The escaped, 8-bit form of a URL as it is handed to libcurl.
    static std::string EscapeUrl(const wxString& url);
    // Raises "Unsupported protocol of http accessor : " + the scheme when a
    // URL names any other than http or https. Every transfer is held to
    // those two, on redirects too, and to kMaxRedirects redirects.
    static void CheckScheme(const std::string& url);
    // host[:port] of a URL, for texts that name a server (the URL itself
    // when it has no host).
    static wxString ServerOf(const wxString& url);
    // True for an absolute http or https URL that names a host: the only
    // kind a file's extra sources may be.
    static bool IsHttpUrl(const wxString& url);
    static constexpr long kMaxRedirects = 10;

private:
    static size_t AppendToBuffer(char* data, size_t size, size_t count, void* self);
    static size_t Discard(char* data, size_t size, size_t count, void* self);
    CurlEasyPtr NewHandle(const wxString& url, void* target, WriteCallback callback, bool headOnly);
    void Configure(CURL* handle, const wxString& url, void* target, WriteCallback callback, bool headOnly);
    static void LimitSizeQuery(CURL* handle);
    void ConfigureRange(CURL* handle, const wxString& url, void* target, WriteCallback callback, uint64_t start,
                        uint64_t end);
    // curl_easy_perform, watching the cancel flag when there is one.
    static CURLcode Perform(CURL* handle, const std::atomic<bool>* cancel);
    void ShareConnections(CURL* handle);

    std::vector<char>* buffer = nullptr;
    size_t bufferCap = kDocumentCap;
    wxString userAgent;
    // Connections kept between this instance's Fetch and QueryContentLength
    // requests, so that a series of them (the size of every file) does not
    // open one connection each. Used by one thread at a time, so unlocked.
    CHandle<CURLSH, curl_share_cleanup> connections;
    // Connections kept for other instances and threads too, when given.
    std::shared_ptr<ConnectionShare> shared;
};
