#include "net/curler.h"

#include "core/app_services.h"
#include "net/connection_share.h"
#include "log/logger.h"

#include <wx/uri.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

namespace {
// One part of a parsed URL; empty when it has none.
std::string UrlPart(CURLU* url, CURLUPart which) {
    char* raw = nullptr;
    if (curl_url_get(url, which, &raw, 0) != CURLUE_OK || !raw) return std::string();
    const std::unique_ptr<char, decltype(&curl_free)> text(raw, &curl_free);
    return std::string(text.get());
}

// A larger receive buffer than libcurl's 16 KiB default means fewer write
// callbacks and larger writes on fast links; it changes nothing else.
constexpr long kReceiveBuffer = 512 * 1024;
// How often a cancellable fetch looks at its flag.
constexpr int kCancelPollMillis = 100;
// Plain web transfers only: libcurl speaks many more protocols (file, ftp,
// gopher, dict, scp, ...) through which a listed or redirected URL could
// read local files or talk to local services.
const char* const kProtocols = "http,https";

std::string CodeMessage(CURLcode code) {
    return std::string("Invalid code of http accessor : ") + curl_easy_strerror(code) + "[" +
           std::to_string(static_cast<int>(code)) + "]";
}

std::atomic<long> gFetchConnectMillis{CURLer::kFetchLimits.connectMillis};
std::atomic<long> gFetchStallSeconds{CURLer::kFetchLimits.stallSeconds};

std::string Narrow(const wxString& text) {
    const wxScopedCharBuffer utf8 = text.utf8_str();
    return std::string(utf8.data(), utf8.length());
}

void SetOption(CURL* handle, CURLoption option, long value) {
    CURLer::CheckCode(curl_easy_setopt(handle, option, value));
}
void SetOption(CURL* handle, CURLoption option, const std::string& value) {
    // libcurl copies string options.
    CURLer::CheckCode(curl_easy_setopt(handle, option, value.c_str()));
}
void SetOption(CURL* handle, CURLoption option, void* value) {
    CURLer::CheckCode(curl_easy_setopt(handle, option, value));
}
void SetCallback(CURL* handle, CURLer::WriteCallback callback) {
    CURLer::CheckCode(curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, callback));
}
}  // namespace

CURLer::CURLer() : userAgent("brambleton"), connections(curl_share_init()) {
    if (connections) curl_share_setopt(connections.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
}

void CURLer::UseShare(std::shared_ptr<ConnectionShare> share) { shared = std::move(share); }

void CURLer::ShareConnections(CURL* handle) {
    if (shared) return;  // Configure gave it the wider share
    if (connections) CheckCode(curl_easy_setopt(handle, CURLOPT_SHARE, connections.get()));
}

void CURLer::CheckHandle(CURL* handle) {
    if (!handle) throw std::runtime_error("Invalid handle of http accessor");
}

void CURLer::CheckCode(CURLcode code) {
    if (code == CURLE_OK) return;
    throw std::runtime_error(CodeMessage(code));
}

void CURLer::CheckMultiCode(CURLMcode code) {
    if (code == CURLM_OK) return;
    throw std::runtime_error(std::string("Invalid m code of http accessor : ") + curl_multi_strerror(code) + "[" +
                             std::to_string(static_cast<int>(code)) + "]");
}

void CURLer::CheckStatus(long status) {
    if (IsErrorStatus(status))
        throw std::runtime_error("Unexpected http status code of http accessor [" + std::to_string(status) + "]");
}

std::string CURLer::EscapeUrl(const wxString& url) {
    // Parsing and building again percent-encodes what may not stand in a URI.
    return Narrow(wxURI(url).BuildURI());
}

size_t CURLer::AppendToBuffer(char* data, size_t size, size_t count, void* self) {
    size_t length = size * count;
    const CURLer* curler = static_cast<CURLer*>(self);
    std::vector<char>* target = curler->buffer;
    // Answering short makes libcurl end the transfer: an answer without a
    // length (chunked) never holds more than the cap.
    if (length > curler->bufferCap - target->size()) return 0;
    target->insert(target->end(), data, data + length);
    return length;
}

size_t CURLer::Discard(char*, size_t size, size_t count, void*) { return size * count; }

CurlEasyPtr CURLer::NewHandle(const wxString& url, void* target, WriteCallback callback, bool headOnly) {
    CurlEasyPtr handle(curl_easy_init());
    CheckHandle(handle.get());
    Configure(handle.get(), url, target, callback, headOnly);
    return handle;
}

void CURLer::CheckScheme(const std::string& url) {
    CurlUrlPtr parsed(curl_url());
    if (!parsed ||
        curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return;  // libcurl itself reports a URL it cannot parse
    const std::string name = UrlPart(parsed.get(), CURLUPART_SCHEME);
    if (name.empty() || name == "http" || name == "https") return;
    throw std::runtime_error("Unsupported protocol of http accessor : " + name + ", url : " + url);
}

wxString CURLer::ServerOf(const wxString& url) {
    CurlUrlPtr parsed(curl_url());
    // Spaces and other characters a person may type are taken as they are.
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.utf8_str().data(),
                                CURLU_GUESS_SCHEME | CURLU_URLENCODE) != CURLUE_OK)
        return url;
    const std::string host = UrlPart(parsed.get(), CURLUPART_HOST);
    if (host.empty()) return url;
    const std::string port = UrlPart(parsed.get(), CURLUPART_PORT);
    return wxString::FromUTF8(port.empty() ? host : host + ":" + port);
}

bool CURLer::IsHttpUrl(const wxString& url) {
    // Spelled out, not guessed: a host must follow the two slashes.
    const wxString lower = url.Lower();
    const size_t rest = lower.StartsWith("http://") ? 7 : lower.StartsWith("https://") ? 8 : 0;
    if (rest == 0 || url.length() <= rest || url[rest] == '/') return false;
    CurlUrlPtr parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, EscapeUrl(url).c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return false;
    const std::string scheme = UrlPart(parsed.get(), CURLUPART_SCHEME);
    return (scheme == "http" || scheme == "https") && !UrlPart(parsed.get(), CURLUPART_HOST).empty();
}

void CURLer::Configure(CURL* h, const wxString& url, void* target, WriteCallback callback, bool headOnly) {
    const std::string escaped = EscapeUrl(url);
    CheckScheme(escaped);
    if (target) SetOption(h, CURLOPT_WRITEDATA, target);
    SetCallback(h, callback);
    SetOption(h, CURLOPT_NOPROGRESS, 1L);
    SetOption(h, CURLOPT_USERAGENT, Narrow(userAgent));
    SetOption(h, CURLOPT_PROTOCOLS_STR, std::string(kProtocols));
    SetOption(h, CURLOPT_FOLLOWLOCATION, 1L);
    SetOption(h, CURLOPT_MAXREDIRS, kMaxRedirects);
    SetOption(h, CURLOPT_NOBODY, headOnly ? 1L : 0L);
    SetOption(h, CURLOPT_HEADER, headOnly ? 1L : 0L);
    SetOption(h, CURLOPT_URL, escaped);
    if (shared) shared->Attach(h);
    // Certificate and host checks stay on (libcurl's defaults). An address
    // that asked for TLS is never redirected to a plain one, and an extra CA
    // is named the way other libcurl programs (and the seed reports) take it.
    // (Set every time: a reused handle keeps the last transfer's choice.)
    SetOption(h, CURLOPT_REDIR_PROTOCOLS_STR,
              std::string(url.Lower().StartsWith("https://") ? "https" : kProtocols));
    const char* bundle = std::getenv("CURL_CA_BUNDLE");
    if (!bundle || !*bundle) bundle = std::getenv("SSL_CERT_FILE");
    if (bundle && *bundle) SetOption(h, CURLOPT_CAINFO, std::string(bundle));
}

void CURLer::SetFetchLimits(FetchLimits limits) {
    gFetchConnectMillis = limits.connectMillis;
    gFetchStallSeconds = limits.stallSeconds;
}

CURLer::FetchLimits CURLer::GetFetchLimits() { return FetchLimits{gFetchConnectMillis, gFetchStallSeconds}; }

void CURLer::Fetch(const wxString& url, std::vector<char>& target, const std::atomic<bool>* cancel,
                   size_t maxBytes) {
    target.clear();
    buffer = &target;
    bufferCap = maxBytes;
    try {
        CurlEasyPtr handle = NewHandle(url, this, &CURLer::AppendToBuffer, false);
        ShareConnections(handle.get());
        // Limits a server that never completes the connection or never
        // sends a byte; a slow but moving answer is not cut off.
        const FetchLimits limits = GetFetchLimits();
        SetOption(handle.get(), CURLOPT_CONNECTTIMEOUT_MS, limits.connectMillis);
        SetOption(handle.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
        SetOption(handle.get(), CURLOPT_LOW_SPEED_TIME, limits.stallSeconds);
        // An announced length above the cap ends the fetch before the body.
        CheckCode(curl_easy_setopt(handle.get(), CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBytes)));
        const CURLcode code = Perform(handle.get(), cancel);
        if (code == CURLE_OPERATION_TIMEDOUT) throw TimeLimitError(CodeMessage(code), ReasonOf(code));
        // (The write callback refuses only bytes past the cap.)
        if (code == CURLE_FILESIZE_EXCEEDED || code == CURLE_WRITE_ERROR)
            throw TooLargeError("Answer larger than " + std::to_string(maxBytes) + " bytes of http accessor",
                                "the answer was too large");
        if (code != CURLE_OK) throw FetchError(CodeMessage(code), ReasonOf(code));
        long status = 200;
        CheckCode(curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status));
        if (IsErrorStatus(status))
            throw FetchError("Unexpected http status code of http accessor [" + std::to_string(status) + "]",
                             "HTTP status " + std::to_string(status));
        target.push_back('\0');
    } catch (const FetchError&) {
        throw;
    } catch (const std::runtime_error& e) {
        throw FetchError(e.what(), e.what());
    }
}

std::string CURLer::ReasonOf(CURLcode code) {
    switch (code) {
        case CURLE_OK: return "no failure";
        case CURLE_COULDNT_CONNECT: return "the connection was refused";
        case CURLE_COULDNT_RESOLVE_HOST: return "the server's name was not found";
        case CURLE_COULDNT_RESOLVE_PROXY: return "the proxy's name was not found";
        case CURLE_OPERATION_TIMEDOUT: return "no answer in time";
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE: return "the connection broke off";
        case CURLE_PEER_FAILED_VERIFICATION: return "the server's certificate was not accepted";
        case CURLE_SSL_CONNECT_ERROR: return "the secure connection failed";
        case CURLE_TOO_MANY_REDIRECTS: return "too many redirections";
        case CURLE_UNSUPPORTED_PROTOCOL: return "an unsupported address";
        default: return curl_easy_strerror(code);
    }
}

CURLcode CURLer::Perform(CURL* handle, const std::atomic<bool>* cancel) {
    if (!cancel) return curl_easy_perform(handle);
    // The same transfer through a multi handle of its own, so that the wait
    // can end every kCancelPollMillis to look at the flag.
    CurlMultiPtr multi(curl_multi_init());
    if (!multi) return CURLE_OUT_OF_MEMORY;
    if (curl_multi_add_handle(multi.get(), handle) != CURLM_OK) return CURLE_FAILED_INIT;
    struct Detach {
        CURLM* m;
        CURL* h;
        ~Detach() { curl_multi_remove_handle(m, h); }
    } detach{multi.get(), handle};
    int running = 1;
    while (running) {
        if (cancel->load()) return CURLE_ABORTED_BY_CALLBACK;
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) return CURLE_FAILED_INIT;
        if (running && curl_multi_poll(multi.get(), nullptr, 0, kCancelPollMillis, nullptr) != CURLM_OK)
            return CURLE_FAILED_INIT;
    }
    int remaining = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &remaining)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == handle) return message->data.result;
    }
    return CURLE_FAILED_INIT;
}

double CURLer::QueryContentLength(const wxString& url) {
    try {
        CurlEasyPtr handle = CreateSizeQuery(url);
        ShareConnections(handle.get());
        return ReadContentLength(handle.get(), curl_easy_perform(handle.get()));
    } catch (const std::runtime_error& e) {
        AppServices::GetLogger()->ErrorLog(e.what());
        return 0;
    }
}

CurlEasyPtr CURLer::CreateSizeQuery(const wxString& url) {
    CurlEasyPtr handle = NewHandle(url, nullptr, &CURLer::Discard, true);
    LimitSizeQuery(handle.get());
    return handle;
}

void CURLer::ReuseSizeQuery(CURL* handle, const wxString& url) {
    CheckHandle(handle);
    Configure(handle, url, nullptr, &CURLer::Discard, true);
    LimitSizeQuery(handle);
}

void CURLer::LimitSizeQuery(CURL* handle) {
    // A server that never answers the HEAD must not leave the window
    // preparing for ever: the document fetches' limits apply.
    const FetchLimits limits = GetFetchLimits();
    SetOption(handle, CURLOPT_CONNECTTIMEOUT_MS, limits.connectMillis);
    SetOption(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    SetOption(handle, CURLOPT_LOW_SPEED_TIME, limits.stallSeconds);
}

double CURLer::ReadContentLength(CURL* handle, CURLcode result) {
    try {
        CheckCode(result);
        long status = 200;
        CheckCode(curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status));
        CheckStatus(status);
        curl_off_t length = -1;  // libcurl answers -1 when the server sent no length
        CheckCode(curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length));
        return static_cast<double>(length);
    } catch (const std::runtime_error& e) {
        AppServices::GetLogger()->ErrorLog(e.what());
        return 0;
    }
}

CurlEasyPtr CURLer::CreateRangeTransfer(const wxString& url, void* target, WriteCallback callback, uint64_t start,
                                        uint64_t end) {
    CurlEasyPtr handle(curl_easy_init());
    ConfigureRange(handle.get(), url, target, callback, start, end);
    return handle;
}

void CURLer::ReuseRangeTransfer(CURL* handle, const wxString& url, void* target, WriteCallback callback,
                                uint64_t start, uint64_t end) {
    ConfigureRange(handle, url, target, callback, start, end);
}

void CURLer::ConfigureRange(CURL* handle, const wxString& url, void* target, WriteCallback callback, uint64_t start,
                            uint64_t end) {
    std::string range = std::to_string(start) + "-" + std::to_string(end);
    try {
        CheckHandle(handle);
        Configure(handle, url, target, callback, false);
        SetOption(handle, CURLOPT_RANGE, range);
        // One range per connection: several ranges on one multiplexed
        // connection share its window and gain nothing.
        SetOption(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        SetOption(handle, CURLOPT_BUFFERSIZE, kReceiveBuffer);
        // libcurl need not set SIGPIPE aside around every call: it sends
        // with MSG_NOSIGNAL, resolves names on a thread of its own, and the
        // download thread blocks the signal besides.
        SetOption(handle, CURLOPT_NOSIGNAL, 1L);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(std::string(e.what()) + ", range : " + range);
    }
}

CurlMultiPtr CURLer::CreateMulti() {
    CurlMultiPtr multi(curl_multi_init());
    if (!multi) throw std::runtime_error("Fail to initialize http accessor manager");
    return multi;
}

CURLMcode CURLer::AddTransfer(CURLM* multi, CURL* handle) { return curl_multi_add_handle(multi, handle); }

void CURLer::DetachTransfer(CURLM* multi, CURL* handle) {
    if (multi && handle) curl_multi_remove_handle(multi, handle);
}

void CURLer::PerformAll(CURLM* multi, int& running) {
    CURLMcode code;
    do {
        code = curl_multi_perform(multi, &running);
    } while (code == CURLM_CALL_MULTI_PERFORM);
    if (code != CURLM_OK)
        throw std::runtime_error(std::string("Fail to perform multiple access of http : ") + curl_multi_strerror(code) +
                                 "[" + std::to_string(static_cast<int>(code)) + "], running_num : " +
                                 std::to_string(running));
}

int CURLer::WaitActivity(CURLM* multi, int timeoutMillis) {
    try {
        // curl_multi_poll waits on libcurl's sockets with poll(2), wakes up
        // early for libcurl's own timers and for WakeUp, and does not need
        // a socket to exist: a transfer still resolving or connecting costs
        // only as long as that takes.
        auto began = std::chrono::steady_clock::now();
        int ready = 0;
        CheckMultiCode(curl_multi_poll(multi, nullptr, 0, timeoutMillis, &ready));
        if (ready > 0) return ready;
        auto waited = std::chrono::steady_clock::now() - began;
        return waited >= std::chrono::milliseconds(timeoutMillis) ? 0 : 1;
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(std::string("Fail to select multiple file descriptor : ") + e.what());
    }
}

void CURLer::WakeUp(CURLM* multi) {
    if (multi) curl_multi_wakeup(multi);
}

long CURLer::GetResponseCode(CURL* handle) {
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

long long CURLer::GetContentLength(CURL* handle) {
    curl_off_t length = -1;
    if (curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) return -1;
    return static_cast<long long>(length);
}

const char* CURLer::HeaderOf(CURL* handle, const char* name) {
    curl_header* header = nullptr;
    if (curl_easy_header(handle, name, 0, CURLH_HEADER, -1, &header) != CURLHE_OK) return nullptr;
    return header->value;
}

CURLMsg* CURLer::ReadDone(CURLM* multi, int& remaining) { return curl_multi_info_read(multi, &remaining); }

uint64_t CURLer::GetSpeed(CURL* handle) {
    curl_off_t speed = 0;
    if (handle) curl_easy_getinfo(handle, CURLINFO_SPEED_DOWNLOAD_T, &speed);
    return speed > 0 ? static_cast<uint64_t>(speed) : 0;
}

void CURLer::PauseTransfer(CURL* handle) {
    if (handle) curl_easy_pause(handle, CURLPAUSE_ALL);
}

void CURLer::ContinueTransfer(CURL* handle) {
    if (handle) curl_easy_pause(handle, CURLPAUSE_CONT);
}
