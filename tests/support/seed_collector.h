#pragma once

// The loopback seed collector (tests/servers/collector.py) over HTTPS with a
// CA made for the run, shared by every test of one executable:
//
//   SeedCollector& collector = SeedCollector::Shared();
//   std::string url = collector.Url("poststart");           // https://127.0.0.1:<port>/poststart
//   std::string bad = collector.Url("postseed", "500");      // .../_f/500/postseed
//   Json::Value reports = collector.Reports();               // what reached it, decrypted
//
// Creating it points CURL_CA_BUNDLE at its CA, so the product's HTTPS client
// trusts it with verification on. It decrypts with the demo private key and
// the master-key prefix and IV of the build settings.

#include "support/temp_dir.h"
#include "support/test_server.h"

#include <json/value.h>

#include <memory>
#include <string>

class SeedCollector {
public:
    SeedCollector();

    static SeedCollector& Shared();
    // demo/collector_public_key.txt: the Base64 PUBLICKEYBLOB it decrypts for.
    static std::string DemoPublicKey();

    // "https://127.0.0.1:<port>/" + type, or with fault modes "/_f/<modes>/" + type.
    std::string Url(const std::string& type, const std::string& modes = "") const;
    // The records of every request since the last Reset (see collector.py).
    Json::Value Reports() const;
    // Only the records of one seed type, decrypted report texts parsed.
    Json::Value Reports(const std::string& type) const;
    void Reset() const;
    const std::string& CaFile() const { return caFile; }
    int Port() const { return server->Port(); }

private:
    std::string Get(const std::string& path) const;

    TempDir certs;
    std::string caFile;
    std::unique_ptr<TestServer> server;
};
