/*
 * Registers the wxWidgets handlers and starts libcurl on construction, and cleans up libcurl on
 * destruction, so the object must outlive all libcurl use.
 */
#include "core/libraries.h"

#include <curl/curl.h>
#include <wx/filesys.h>
#include <wx/fs_inet.h>
#include <wx/image.h>

Libraries::Libraries() {
    wxInitAllImageHandlers();
    wxFileSystem::AddHandler(new wxInternetFSHandler);
    curl_global_init(CURL_GLOBAL_ALL);
}

Libraries::~Libraries() { curl_global_cleanup(); }
