#include "seed/seed_json.h"

#include <json/reader.h>
#include <json/writer.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <vector>

namespace {

std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04X", unsigned(c));
                out += escaped;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
    return out;
}

// The layout of the classic styled writer, without comments.
class StyledLayout {
public:
    // Clearing both strings first lets one object write several documents in turn.
    std::string Write(const Json::Value& root) {
        document.clear();
        indent.clear();
        WriteValue(root);
        document += '\n';
        return document;
    }

private:
    // An array whose one-line form reaches this many characters is written one element per line.
    // Indentation and a preceding member name are not counted.
    static constexpr size_t kRightMargin = 74;

    void WriteValue(const Json::Value& value) {
        switch (value.type()) {
        case Json::objectValue: WriteObject(value); break;
        case Json::arrayValue: WriteArray(value); break;
        default: document += Scalar(value); break;
        }
    }

    // Arrays and objects give an empty text here; WriteArray puts in the brackets for empty ones
    // itself.
    static std::string Scalar(const Json::Value& value) {
        switch (value.type()) {
        case Json::nullValue: return "null";
        case Json::intValue: return Json::valueToString(value.asLargestInt());
        case Json::uintValue: return Json::valueToString(value.asLargestUInt());
        case Json::realValue: return Json::valueToString(value.asDouble());
        case Json::stringValue: return Quoted(value.asString());
        case Json::booleanValue: return value.asBool() ? "true" : "false";
        default: return std::string();
        }
    }

    void WriteObject(const Json::Value& value) {
        const std::vector<std::string> names = value.getMemberNames();  // sorted by bytes
        if (names.empty()) {
            document += "{}";
            return;
        }
        // After " : " the brace stays on the member's line, because WriteIndent does nothing
        // behind a space. {"a":{"b":1}} therefore opens the inner object right after "a" and
        // indents "b" by six spaces.
        WriteWithIndent("{");
        indent += "   ";
        for (size_t i = 0; i < names.size(); ++i) {
            WriteIndent();
            document += Quoted(names[i]);
            document += " : ";
            WriteValue(value[names[i]]);
            if (i + 1 < names.size()) document += ',';
        }
        // The level is taken back before the closing brace, so the brace lines up with the line
        // that opened the object.
        indent.resize(indent.size() - 3);
        WriteWithIndent("}");
    }

    void WriteArray(const Json::Value& value) {
        const Json::ArrayIndex size = value.size();
        if (size == 0) {
            document += "[]";
            return;
        }
        std::vector<std::string> children;
        // A quick test before any text is built: 25 elements give 75 and go multiline at once. The
        // exact measure below also catches 24 one-digit numbers (4 + 46 + 24 = 74), while 23 come
        // to 71 and stay on one line.
        bool multiline = size * 3 >= kRightMargin;
        for (Json::ArrayIndex i = 0; i < size && !multiline; ++i) {
            const Json::Value& child = value[i];
            if ((child.isArray() || child.isObject()) && child.size() > 0) multiline = true;
        }
        if (!multiline) {
            // Four characters for "[ " and " ]", and two for each ", " between elements.
            size_t lineLength = 4 + (size - 1) * 2;
            for (Json::ArrayIndex i = 0; i < size; ++i) {
                children.push_back(Scalar(value[i]));
                // Only empty containers get this far, since a non-empty one has already forced the
                // multiline form.
                if (value[i].isArray() || value[i].isObject()) children.back() = value[i].isArray() ? "[]" : "{}";
                lineLength += children.back().size();
            }
            multiline = lineLength >= kRightMargin;
        }
        if (multiline) {
            WriteWithIndent("[");
            indent += "   ";
            for (Json::ArrayIndex i = 0; i < size; ++i) {
                WriteIndent();
                // Elements are written afresh instead of taken from children, which may be empty
                // here and cannot hold nested layouts.
                WriteValue(value[i]);
                if (i + 1 < size) document += ',';
            }
            indent.resize(indent.size() - 3);
            WriteWithIndent("]");
            return;
        }
        document += "[ ";
        for (size_t i = 0; i < children.size(); ++i) {
            if (i > 0) document += ", ";
            document += children[i];
        }
        document += " ]";
    }

    void WriteIndent() {
        if (!document.empty()) {
            const char last = document.back();
            // A trailing space means the line is already indented or a member name was just
            // written. Strings end in a quote, so their content cannot trigger this.
            if (last == ' ') return;
            if (last != '\n') document += '\n';
        }
        document += indent;
    }

    void WriteWithIndent(const std::string& text) {
        WriteIndent();
        document += text;
    }

    std::string document;
    std::string indent;
};

}  // namespace

bool SeedJson::ParseAnswer(const std::string& answer, Json::Value& root) {
    const size_t end = answer.find('\0');
    const std::string text = end == std::string::npos ? answer : answer.substr(0, end);
    Json::CharReaderBuilder builder;
    builder["allowComments"] = true;
    builder["collectComments"] = false;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value parsed;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &parsed, &errors)) return false;
    // Members can only be read from an object.
    if (!parsed.isObject() || parsed.size() == 0) return false;
    // Swapping last leaves the caller's root untouched on each false return.
    root.swap(parsed);
    return true;
}

std::string SeedJson::WriteStyled(const Json::Value& root) {
    StyledLayout layout;
    return layout.Write(root);
}
