#pragma once

#include "seed/url_parts.h"

#include <wx/string.h>

#include <atomic>
#include <memory>
#include <string>

// Posts one JSON document and returns the answer's body when the server
// answers 200. User agent "HARBORLIGHTAGENT", header "Content-Type:
// application/json", 5 seconds for resolving and connecting, a stall of 5
// seconds (libcurl's low-speed limit of 1 byte/s, averaged over its last 5
// seconds) while sending or receiving, 20 seconds for the whole request,
// certificate and host checks on (an extra CA bundle may come from
// CURL_CA_BUNDLE or SSL_CERT_FILE, as with other libcurl programs).
//
// Synchronous, one thread at a time; the seed reporting makes one object per
// request. Nothing is logged here and nothing is thrown: the caller only
// learns success or failure and logs its own message.
class PostHTTP {
public:
    PostHTTP();
    virtual ~PostHTTP();
    PostHTTP(const PostHTTP&) = delete;
    PostHTTP& operator=(const PostHTTP&) = delete;

    // True with the body in response when every step succeeded; otherwise
    // false, the handles are closed and response is left as it was.
    bool Post(const std::string& url, const std::string& body, std::string& response);

    // A request gives up when resolving and connecting take longer than
    // connectMillis, when no byte has moved for stallSeconds, or when the
    // whole request takes longer than wholeMillis (the four steps, resolve,
    // connect, send and receive, have 5 seconds each).
    struct Limits {
        long connectMillis;
        long stallSeconds;
        long wholeMillis;
    };
    static constexpr Limits kLimits{5000, 5, 20000};
    // Tests shorten them; applies to the objects' first requests afterwards.
    static void SetLimits(Limits limits);
    static Limits GetLimits();

    static UrlParts CrackUrl(const wxString& url);
    // printf into at most 2047 characters; "CombineString Error" when
    // formatting fails.
    static std::string CombineString(const char* format, ...) __attribute__((format(printf, 1, 2)));

    // A flag that, once true, ends a request under way within about a second
    // (the request then fails); null for none. It must outlive the requests.
    void SetCancelFlag(const std::atomic<bool>* flag) { cancelFlag = flag; }

    // Why the last Post failed ("FAILED Response HTTP STATUS is [500]"), for
    // diagnostics and tests; empty after a success.
    const std::string& GetFailureText() const { return failureText; }

private:
    struct Root;
    struct Connection;

    void OpenRoot();
    void Connect(const UrlParts& parts);
    void RequestResponse(const UrlParts& parts, const std::string& body, std::string& response);

    std::unique_ptr<Root> rootHandle;        // null until the first request opens it
    std::unique_ptr<Connection> connection;  // null until the first request connects
    std::string failureText;
    const std::atomic<bool>* cancelFlag = nullptr;
};
