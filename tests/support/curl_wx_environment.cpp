/*
 * Starts libcurl before wx and shuts them down in reverse order.
 */
#include "curl_wx_environment.h"

#include <wx/init.h>

#include <curl/curl.h>

// Defined here because unique_ptr needs the complete wxInitializer, which the header only
// declares.
CurlWxEnvironment::CurlWxEnvironment() = default;
CurlWxEnvironment::~CurlWxEnvironment() = default;

void CurlWxEnvironment::SetUp() {
    curl_global_init(CURL_GLOBAL_ALL);
    init = std::make_unique<wxInitializer>();
}

void CurlWxEnvironment::TearDown() {
    init.reset();
    curl_global_cleanup();
}
