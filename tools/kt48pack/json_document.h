// kt48pack: the frame of every --json document, so that each command's success and failure
// read alike: "schema" and "command" first, "exit_status" and "error" (null when the command
// did its job) last. kt48pack(1) and doc/kt48pack-output.schema.json describe what lies between.
#pragma once

#include <string>
#include <vector>

#include "tools/kt48pack/json_writer.h"

namespace kt48pack {

// Raised only when a member changes its meaning or type, or a required one goes.
constexpr uint64_t kJsonSchema = 1;

// {"schema": 1, "command": COMMAND, ...
void BeginDocument(JsonWriter& json, const char* command);
// ..., "exit_status": STATUS, "error": null}
void EndDocument(JsonWriter& json, int exitStatus);

// {"kind": KIND, "text": TEXT}, an entry of "problems"; kind null when the problem has none.
void ProblemJson(JsonWriter& json, const char* kind, const std::string& text);

// --json among args before a "--": the run's errors are a document too.
bool AsksForJson(const std::vector<std::string>& args);

// The whole document of a run that ended in an error. message is the error's text as main
// prints it: its first line, then "kt48pack: error: ..." lines of further problems and
// "kt48pack: hint: WHY: OPTIONS" lines, which become "problems" and "hints". command is empty
// when no command was recognised; help names the --help that a usage error points to (empty
// for other errors).
std::string ErrorDocument(const std::string& command, int exitStatus, const char* kind,
                          const std::string& message, const std::string& help);

} // namespace kt48pack
