#include "config/json_truth.h"

bool JsonTruth::IsTrue(const Json::Value& value) {
    switch (value.type()) {
    case Json::nullValue: return false;
    case Json::intValue: return value.asLargestInt() != 0;
    case Json::uintValue: return value.asLargestUInt() != 0;
    case Json::realValue: return value.asDouble() != 0.0;
    case Json::stringValue: {
        const char* begin = nullptr;
        const char* end = nullptr;
        return value.getString(&begin, &end) && begin != end && *begin != '\0';
    }
    case Json::booleanValue: return value.asBool();
    case Json::arrayValue:
    case Json::objectValue: return value.size() != 0;
    }
    return false;
}
