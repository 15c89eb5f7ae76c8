#pragma once

#include <json/value.h>

#include <string>

// The JSON rules the collector protocol was written against: answers parsed
// leniently (comments allowed, up to the first zero byte), and reports
// written in the classic styled layout.
class SeedJson {
public:
    // Parses an answer up to its first zero byte. False when it is not JSON
    // or its root is not an object with at least one member.
    static bool ParseAnswer(const std::string& answer, Json::Value& root);
    // Members in ascending byte order of their names, three spaces of
    // indentation per level, " : " between name and value, a line feed at
    // the end. Only quotes, backslashes and control characters are escaped:
    // other bytes (the locale's narrow text) pass unchanged.
    static std::string WriteStyled(const Json::Value& root);
};
