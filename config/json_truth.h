#pragma once

#include <json/value.h>

// Truth as the JSON rules read it, for every answer that carries a "Result":
// true, a non-zero number, a non-empty string or a non-empty container.
// Anything else, null included, is false; reading never throws.
class JsonTruth {
public:
    static bool IsTrue(const Json::Value& value);
};
