// kt48pack: a small streaming JSON writer.
#include "tools/kt48pack/json_writer.h"

#include <cstdio>

#include "tools/kt48pack/text.h"

namespace kt48pack {

// Builds the document by appending to one string, with no tree behind it. Value and Begin methods
// go through Key, which reads the top of depth_ to see whether a comma is due, marks that level as
// holding a member and starts an indented line. A Begin method then pushes a fresh false for its
// own level, and the matching End method pops it. Array elements pass a null key. With no level
// open, Key adds neither comma nor line break.
void JsonWriter::Key(const char* key) {
    if (!depth_.empty()) {
        if (depth_.back())
            text_ += ',';
        depth_.back() = true;
        text_ += '\n';
        text_.append(depth_.size() * 2, ' ');
    }
    if (key != nullptr) {
        text_ += Quoted(key);
        text_ += ": ";
    }
}

void JsonWriter::BeginObject(const char* key) {
    Key(key);
    text_ += '{';
    depth_.push_back(false);
}

void JsonWriter::EndObject() {
    // Read before the pop, so a level must be open here. The indent below uses the smaller depth,
    // which lines the brace up with its opening line; an empty object stays {}.
    const bool members = depth_.back();
    depth_.pop_back();
    if (members) {
        text_ += '\n';
        text_.append(depth_.size() * 2, ' ');
    }
    text_ += '}';
}

void JsonWriter::BeginArray(const char* key) {
    Key(key);
    text_ += '[';
    depth_.push_back(false);
}

void JsonWriter::EndArray() {
    const bool members = depth_.back();
    depth_.pop_back();
    if (members) {
        text_ += '\n';
        text_.append(depth_.size() * 2, ' ');
    }
    text_ += ']';
}

void JsonWriter::String(const char* key, const std::string& utf8) {
    Key(key);
    text_ += Quoted(utf8);
}

void JsonWriter::Number(const char* key, uint64_t value) {
    Key(key);
    text_ += std::to_string(value);
}

void JsonWriter::Decimal(const char* key, double value, int decimals) {
    Key(key);
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    text_ += text;
}

void JsonWriter::Bool(const char* key, bool value) {
    Key(key);
    text_ += value ? "true" : "false";
}

void JsonWriter::Null(const char* key) {
    Key(key);
    text_ += "null";
}

// Text from a volume can hold any byte: it is made valid UTF-8 first, then escaped; format
// characters (U+202E ...) as \u escapes too, the same text to a reader of JSON, but none that
// reorders the document on a screen.
std::string JsonWriter::Quoted(const std::string& utf8) {
    const std::string valid = Utf8IsValid(utf8) ? utf8 : Utf16ToUtf8(Utf8ToUtf16(utf8));
    std::string out = "\"";
    const auto escape = [&out](char32_t unit) {
        char escaped[16]; // room for any value the format can print
        std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(unit));
        out += escaped;
    };
    for (const char32_t c : CodePoints(valid)) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20 || c == 0x7F || (IsFormatCharacter(c) && c < 0x10000)) {
                escape(c);
            } else if (IsFormatCharacter(c)) {
                escape(0xD800 + ((c - 0x10000) >> 10));
                escape(0xDC00 + ((c - 0x10000) & 0x3FF));
            } else {
                out += Utf8Of(c);
            }
        }
    }
    out += '"';
    return out;
}

} // namespace kt48pack
