// kt48pack: the frame of every --json document, and the document of an error.
#include "tools/kt48pack/json_document.h"

#include <algorithm>

#include "tools/kt48pack/diagnostics.h"

namespace kt48pack {

namespace {

// ErrorDocument cuts these prefixes off with sizeof minus 1 for the terminating zero, so they must
// stay arrays: sizeof a pointer would give the wrong length.
const char kProblemLine[] = "kt48pack: error: ";
const char kHintLine[] = "kt48pack: hint: ";

// compare clamps the length to what text holds, so a line shorter than prefix is simply unequal.
bool StartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// "to leave them out: --exclude a --exclude b": the options begin at the first ": -", or a
// whole command line at ": kt48pack ".
void HintJson(JsonWriter& json, const std::string& hint) {
    // npos is the largest size_t, so min gives the earlier match, or the only one, and npos when
    // neither occurs. In "to leave them out: --exclude a" the colon is at 17 and the options start
    // at 19.
    const size_t colon = std::min(hint.find(": -"), hint.find(": kt48pack "));
    json.BeginObject();
    json.String("why", colon == std::string::npos ? hint : hint.substr(0, colon));
    json.String("options", colon == std::string::npos ? "" : hint.substr(colon + 2));
    json.EndObject();
}

} // namespace

void ProblemJson(JsonWriter& json, const char* kind, const std::string& text) {
    json.BeginObject();
    if (kind == nullptr)
        json.Null("kind");
    else
        json.String("kind", kind);
    json.String("text", text);
    json.EndObject();
}

void BeginDocument(JsonWriter& json, const char* command) {
    json.BeginObject();
    json.Number("schema", kJsonSchema);
    if (command == nullptr || *command == '\0')
        json.Null("command");
    else
        json.String("command", command);
}

// Closes the object that BeginDocument opened, so the command's own members must be written
// between the two calls.
void EndDocument(JsonWriter& json, int exitStatus) {
    json.Number("exit_status", uint64_t(exitStatus));
    json.Null("error");
    json.EndObject();
}

// Options are not parsed here, so a "--json" standing as another option's value counts too.
bool AsksForJson(const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
        if (arg == "--")
            return false;
        if (arg == "--json")
            return true;
    }
    return false;
}

std::string ErrorDocument(const std::string& command, int exitStatus, const char* kind,
                          const std::string& message, const std::string& help) {
    std::vector<std::string> lines;
    for (size_t start = 0;;) {
        const size_t end = message.find('\n', start);
        // On the last line end is npos; the oversized count makes substr stop at the end of the
        // text. An empty message still gives one empty line, which keeps lines.front() valid.
        lines.push_back(message.substr(start, end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    // Lines of neither kind continue the message.
    std::string text = lines.front();
    // Starts at 1 because the first line is the message whatever it begins with.
    for (size_t i = 1; i < lines.size(); ++i)
        if (!StartsWith(lines[i], kProblemLine) && !StartsWith(lines[i], kHintLine))
            text += "\n" + lines[i];
    JsonWriter json;
    BeginDocument(json, command.c_str());
    // EndDocument cannot finish this document, as it would write a null "error".
    json.Number("exit_status", uint64_t(exitStatus));
    json.BeginObject("error");
    json.String("kind", kind);
    json.String("message", text);
    json.BeginArray("problems");
    // Problems and hints are gathered in separate passes, so they may be interleaved in message;
    // each array keeps their order.
    for (size_t i = 1; i < lines.size(); ++i)
        if (StartsWith(lines[i], kProblemLine))
            ProblemJson(json, nullptr, lines[i].substr(sizeof kProblemLine - 1));
    json.EndArray();
    json.BeginArray("hints");
    for (size_t i = 1; i < lines.size(); ++i)
        if (StartsWith(lines[i], kHintLine))
            HintJson(json, lines[i].substr(sizeof kHintLine - 1));
    json.EndArray();
    if (help.empty())
        json.Null("help");
    else
        json.String("help", help);
    json.EndObject();
    json.BeginArray("warnings");
    for (const std::string& w : Warnings())
        json.String(nullptr, w);
    json.EndArray();
    json.EndObject();
    return json.Text();
}

} // namespace kt48pack
