#include "seed/post_http.h"

#include "config/text_utils.h"

#include "log/c_handle.h"

#include <curl/curl.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace {

const char kUserAgent[] = "HARBORLIGHTAGENT";
const char kRequestHeader[] = "Content-Type: application/json";
std::atomic<long> gConnectMillis{PostHTTP::kLimits.connectMillis};
std::atomic<long> gStallSeconds{PostHTTP::kLimits.stallSeconds};
std::atomic<long> gWholeMillis{PostHTTP::kLimits.wholeMillis};

// A failure of one step, carrying its CombineString text.
class RequestFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Ends the request once the cancel flag is up (libcurl calls this about
// once a second while a transfer waits, more often while bytes move).
int WatchCancel(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const std::atomic<bool>* cancel = static_cast<const std::atomic<bool>*>(data);
    return cancel && cancel->load() ? 1 : 0;
}

size_t AppendBody(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

wxString UrlPart(CURLU* url, CURLUPart part, unsigned int flags = 0) {
    char* raw = nullptr;
    if (curl_url_get(url, part, &raw, flags) != CURLUE_OK || !raw) return wxString();
    CHandle<char, curl_free> text(raw);
    return FromAnsi(std::string(text.get()));
}

}  // namespace

struct PostHTTP::Root {
    CHandle<CURL, curl_easy_cleanup> curl;
};

// The first request's host and port; later requests through the same object
// go there too.
struct PostHTTP::Connection {
    std::string host;
    uint16_t port = 0;
};

PostHTTP::PostHTTP() = default;

PostHTTP::~PostHTTP() {
    try {
        connection.reset();
        rootHandle.reset();
    } catch (...) {
    }
}

std::string PostHTTP::CombineString(const char* format, ...) {
    char buffer[2048] = {};
    va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (written < 0) return "CombineString Error";
    return buffer;
}

UrlParts PostHTTP::CrackUrl(const wxString& url) {
    UrlParts parts;
    CHandle<CURLU, curl_url_cleanup> handle(curl_url());
    if (!handle) return parts;
    const std::string narrow = ToAnsi(url);
    if (narrow.empty() || curl_url_set(handle.get(), CURLUPART_URL, narrow.c_str(), 0) != CURLUE_OK) return parts;

    const wxString scheme = UrlPart(handle.get(), CURLUPART_SCHEME);
    const wxString host = UrlPart(handle.get(), CURLUPART_HOST);
    // Only the two web schemes can be split, as with the Windows client.
    if ((scheme != "http" && scheme != "https") || host.empty()) return parts;
    const wxString portText = UrlPart(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    unsigned long port = 0;
    if (!portText.ToULong(&port) || port == 0 || port > 65535) return parts;

    parts.scheme = scheme;
    parts.host = host;
    parts.port = static_cast<uint16_t>(port);
    parts.path = UrlPart(handle.get(), CURLUPART_PATH);
    const wxString query = UrlPart(handle.get(), CURLUPART_QUERY);
    const wxString fragment = UrlPart(handle.get(), CURLUPART_FRAGMENT);
    if (!query.empty()) parts.extraInfo += "?" + query;
    if (!fragment.empty()) parts.extraInfo += "#" + fragment;
    parts.object = parts.path + parts.extraInfo;
    return parts;
}

bool PostHTTP::Post(const std::string& url, const std::string& body, std::string& response) {
    try {
        const UrlParts parts = CrackUrl(FromAnsi(url));
        OpenRoot();
        Connect(parts);
        std::string answer;
        RequestResponse(parts, body, answer);
        response.swap(answer);
        failureText.clear();
        return true;
    } catch (const std::exception& e) {
        failureText = e.what();
    } catch (...) {
        failureText = "Unknown failure";
    }
    connection.reset();
    rootHandle.reset();
    return false;
}

void PostHTTP::SetLimits(Limits limits) {
    gConnectMillis = limits.connectMillis;
    gStallSeconds = limits.stallSeconds;
    gWholeMillis = limits.wholeMillis;
}

PostHTTP::Limits PostHTTP::GetLimits() { return Limits{gConnectMillis, gStallSeconds, gWholeMillis}; }

void PostHTTP::OpenRoot() {
    if (rootHandle) return;
    auto root = std::make_unique<Root>();
    root->curl.reset(curl_easy_init());
    if (!root->curl) throw RequestFailure(CombineString("FAILED WinHttpOpen[%d]", int(CURLE_FAILED_INIT)));
    CURL* curl = root->curl.get();
    CURLcode code = curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent);
    if (code == CURLE_OK) code = curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    if (code != CURLE_OK) throw RequestFailure(CombineString("FAILED WinHttpOpen[%d]", int(code)));

    // Resolve and connect within 5 seconds; sending and receiving end when
    // no byte has moved in either direction for 5 seconds (below 1 byte/s
    // for that long); the whole request never outlasts the four steps
    // together.
    const Limits limits = GetLimits();
    code = curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, limits.connectMillis);
    if (code == CURLE_OK) code = curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    if (code == CURLE_OK) code = curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, limits.stallSeconds);
    if (code == CURLE_OK) code = curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, limits.wholeMillis);
    if (code != CURLE_OK) throw RequestFailure(CombineString("FAILED WinHttpSetTimeouts[%d]", int(code)));

    // Verification stays on; only where the trusted certificates come from
    // can be changed, through the variables other libcurl programs honour.
    const char* bundle = std::getenv("CURL_CA_BUNDLE");
    if (!bundle || !*bundle) bundle = std::getenv("SSL_CERT_FILE");
    code = curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    if (code == CURLE_OK) code = curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (code == CURLE_OK && bundle && *bundle) code = curl_easy_setopt(curl, CURLOPT_CAINFO, bundle);
    if (code != CURLE_OK) throw RequestFailure(CombineString("FAILED WinHttpOpen[%d]", int(code)));
    rootHandle = std::move(root);
}

void PostHTTP::Connect(const UrlParts& parts) {
    if (connection) return;
    if (parts.host.empty() || parts.port == 0) {
        throw RequestFailure(CombineString("FAILED WinHttpConnect[%d]", int(CURLE_URL_MALFORMAT)));
    }
    auto target = std::make_unique<Connection>();
    target->host = ToAnsi(parts.host);
    target->port = parts.port;
    connection = std::move(target);
}

void PostHTTP::RequestResponse(const UrlParts& parts, const std::string& body, std::string& response) {
    CURL* curl = rootHandle->curl.get();
    const bool secure = parts.scheme == "https";
    // The request always goes to the connection's host and port.
    std::string host = connection->host;
    if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
    std::string object = ToAnsi(parts.object);
    if (object.empty()) object = "/";
    const std::string url =
        std::string(secure ? "https://" : "http://") + host + ":" + std::to_string(connection->port) + object;

    CHandle<curl_slist, curl_slist_free_all> headers(curl_slist_append(nullptr, kRequestHeader));
    if (headers) {
        // The Windows client never waits for a 100 Continue.
        curl_slist* more = curl_slist_append(headers.get(), "Expect:");
        if (!more) headers.reset();
    }
    CURLcode code = headers ? CURLE_OK : CURLE_OUT_OF_MEMORY;
    if (code == CURLE_OK) code = curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    if (code == CURLE_OK) code = curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    if (code == CURLE_OK) code = curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    // Redirects never leave TLS once it is on.
    if (code == CURLE_OK) code = curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    if (code == CURLE_OK) code = curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    if (code != CURLE_OK) throw RequestFailure(CombineString("FAILED WinHttpOpenRequest[%d]", int(code)));

    if (body.empty()) {
        throw RequestFailure(CombineString("RequestResponse() Unexpected Exception Occurred [%d]", 0));
    }
    std::string received;
    code = curl_easy_setopt(curl, CURLOPT_POST, 1L);
    if (code == CURLE_OK) code = curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    if (code == CURLE_OK) code = curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
    if (code == CURLE_OK) code = curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendBody);
    if (code == CURLE_OK) code = curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
    if (code == CURLE_OK) code = curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, WatchCancel);
    if (code == CURLE_OK) code = curl_easy_setopt(curl, CURLOPT_XFERINFODATA, cancelFlag);
    if (code == CURLE_OK) code = curl_easy_setopt(curl, CURLOPT_NOPROGRESS, cancelFlag ? 0L : 1L);
    if (code != CURLE_OK) throw RequestFailure(CombineString("FAILED WinHttpSendRequest[%d]", int(code)));

    code = curl_easy_perform(curl);
    // The handle must not keep pointers into this call's locals.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, nullptr);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 1L);
    if (code != CURLE_OK) {
        long sent = 0;
        curl_easy_getinfo(curl, CURLINFO_REQUEST_SIZE, &sent);
        // Nothing sent: resolving, connecting, the TLS handshake or sending
        // failed; otherwise the answer did not arrive whole.
        if (sent == 0) throw RequestFailure(CombineString("FAILED WinHttpSendRequest[%d]", int(code)));
        throw RequestFailure(CombineString("FAILED WinHttpReceiveResponse[%d]", int(code)));
    }
    long status = 0;
    code = curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (code != CURLE_OK) throw RequestFailure(CombineString("FAILED WinHttpQueryHeaders[%d]", int(code)));
    if (status != 200) throw RequestFailure(CombineString("FAILED Response HTTP STATUS is [%d]", int(status)));
    response.swap(received);
}
