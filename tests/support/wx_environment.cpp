/*
 * Brings up wxWidgets and then libcurl before a binary's tests, and takes them down in reverse
 * order. One environment starts only the base library, the other a whole application object.
 */
#include "support/wx_environment.h"

#include <curl/curl.h>
#include <wx/app.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>


namespace {
char gName[] = "brambleton-test";
char* gArgv[] = {gName, nullptr};
int gArgc = 1;
}  // namespace

void WxBaseEnvironment::SetUp() {
    ASSERT_TRUE(wxInitialize(gArgc, gArgv));
    wxSetAssertHandler(nullptr);
    wxLog::SetLogLevel(wxLOG_Info);
    curl_global_init(CURL_GLOBAL_ALL);
}

void WxBaseEnvironment::TearDown() {
    curl_global_cleanup();
    wxUninitialize();
}

void WxGuiEnvironment::SetUp() {
    // Set before wxEntryStart, which uses an application object that already exists;
    // wxEntryCleanup deletes it.
    wxApp::SetInstance(new wxApp);
    ASSERT_TRUE(wxEntryStart(gArgc, gArgv)) << "no display? run under Xvfb (scripts/test)";
    ASSERT_TRUE(wxTheApp->CallOnInit());
    wxSetAssertHandler(nullptr);
    wxLog::SetLogLevel(wxLOG_Info);
    // Message boxes from toolkit errors would block a test; keep them on stderr.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    wxInitAllImageHandlers();
    curl_global_init(CURL_GLOBAL_ALL);
}

void WxGuiEnvironment::TearDown() {
    curl_global_cleanup();
    wxEntryCleanup();
}
