#include "config/mirror_list.h"

#include "net/curler.h"

#include <wx/tokenzr.h>

#include <algorithm>

MirrorList::Result MirrorList::Parse(const wxString& attribute, const wxString& firstUrl) {
    Result result;
    wxStringTokenizer words(attribute, " \t\r\n", wxTOKEN_STRTOK);
    while (words.HasMoreTokens()) {
        const wxString url = words.GetNextToken();
        const char* why = nullptr;
        if (!CURLer::IsHttpUrl(url))
            why = "not an http or https URL";
        else if (url == firstUrl || std::find(result.mirrors.begin(), result.mirrors.end(), url) != result.mirrors.end())
            why = "listed already";
        else if (result.mirrors.size() >= kMaxMirrors)
            why = "more than 15 mirrors";
        if (why)
            result.skipped.push_back(url + " (" + why + ")");
        else
            result.mirrors.push_back(url);
    }
    return result;
}
