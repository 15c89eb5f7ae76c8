#pragma once

#include <wx/string.h>

#include <cstddef>
#include <string>
#include <vector>

// The few conversions between the system's wide texts and its narrow worlds:
// fetched documents (UTF-8), HTTP and JSON (the locale's narrow encoding).

// Strict UTF-8 decoding; invalid input gives the empty text.
wxString FromUtf8(const char* bytes, size_t length);
wxString FromUtf8(const std::vector<char>& bytes);
// Narrow text in the locale's encoding to wide text.
wxString FromAnsi(const std::string& text);
wxString FromAnsi(const char* text);
// Wide text to the locale's encoding; a text that cannot be converted gives "".
std::string ToAnsi(const wxString& text);
// Two-letter code of the system language: "pt" for pt_BR, "en" when unknown.
wxString SystemLanguageCode();
// Trimmed copy: right end first, then left.
wxString Trimmed(const wxString& text);
