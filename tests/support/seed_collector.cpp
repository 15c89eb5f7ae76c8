/*
 * Runs the collector script as a child server and talks to it over HTTPS with libcurl. The
 * constructor starts the server with a temporary certificate folder, then exports the CA path that
 * Get also uses. Reports and Reset are Get calls on reserved paths, and only the former parses the
 * answer. A failed transfer throws, while text that is not JSON becomes a null value.
 */
#include "support/seed_collector.h"

#include "log/c_handle.h"

#include "build_settings.h"

#include <curl/curl.h>
#include <json/reader.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace {

// libcurl takes any return value other than the size it handed over as a write error and aborts,
// so the full byte count goes back.
size_t Append(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

Json::Value Parse(const std::string& text) {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    // A null value iterates as empty, so the filtering Reports then returns an empty array.
    if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) return Json::Value();
    return value;
}

}  // namespace

SeedCollector::SeedCollector() {
    const std::string source = TestServer::SourceDir();
    server = std::make_unique<TestServer>(
        "collector.py", std::vector<std::string>{"--private-key", source + "/demo/collector_private_key.pem",
                                                 "--cert-dir", certs.Path(), "--prefix",
                                                 build_settings::kMasterKeyPrefixHex, "--iv",
                                                 build_settings::kReportIvHex, "--interval", "1"});
    caFile = certs.File("ca.pem");
    setenv("CURL_CA_BUNDLE", caFile.c_str(), 1);
}

SeedCollector& SeedCollector::Shared() {
    // Built on the first call and kept until the process exits, so callers of Shared use one
    // server and one CA.
    static SeedCollector collector;
    return collector;
}

std::string SeedCollector::DemoPublicKey() {
    std::ifstream in(TestServer::SourceDir() + "/demo/collector_public_key.txt");
    std::string key;
    in >> key;
    return key;
}

std::string SeedCollector::Url(const std::string& type, const std::string& modes) const {
    std::string url = "https://127.0.0.1:" + std::to_string(server->Port()) + "/";
    if (!modes.empty()) url += "_f/" + modes + "/";
    return url + type;
}

std::string SeedCollector::Get(const std::string& path) const {
    CHandle<CURL, curl_easy_cleanup> curl(curl_easy_init());
    if (!curl) throw std::runtime_error("curl_easy_init failed");
    const std::string url = Url(path);
    std::string body;
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_CAINFO, caFile.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, Append);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 10L);
    if (curl_easy_perform(curl.get()) != CURLE_OK) throw std::runtime_error("collector GET failed: " + url);
    return body;
}

Json::Value SeedCollector::Reports() const { return Parse(Get("_reports")); }

Json::Value SeedCollector::Reports(const std::string& type) const {
    Json::Value all = Reports();
    Json::Value some(Json::arrayValue);
    for (const Json::Value& record : all) {
        if (record["type"].asString() != type) continue;
        // The copy keeps the raw report text and gains "parsed", which is null when that text is
        // not valid JSON.
        Json::Value copy = record;
        copy["parsed"] = Parse(record["report"].asString());
        some.append(copy);
    }
    return some;
}

void SeedCollector::Reset() const { Get("_reset"); }
