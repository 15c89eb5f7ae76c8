#pragma once

#include <wx/string.h>
#include <wx/xml/xml.h>

// Document reading rules shared by the configuration, language and resume
// documents: element names compare ignoring case, attribute names exactly,
// a missing attribute reads as the empty text.
class XmlNames {
public:
    static bool Is(const wxXmlNode* node, const char* name) {
        return node->GetType() == wxXML_ELEMENT_NODE && node->GetName().CmpNoCase(name) == 0;
    }
    static wxString Attribute(const wxXmlNode* node, const char* name) {
        return node->GetAttribute(name, wxString());
    }
    // The first text or CDATA child's content.
    static wxString Text(const wxXmlNode* node) { return node->GetNodeContent(); }
};
