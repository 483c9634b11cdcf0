#pragma once
// Reads a script: one command a line, `#` starts a comment outside quotes, blank lines are
// skipped, arguments are separated by blanks and may be double-quoted ("two words", with \" for
// a quote and \\ for a backslash). Every line is checked before anything runs, so a script with
// a mistake on its last line does not run half-way.
//
// Failure: a result with a message naming the line number and its text; nothing throws.
#include "app/script/ScriptCommand.h"
#include "platform/core/Result.h"

#include <string>
#include <string_view>
#include <vector>

namespace flowlens {

struct ParsedScript {
    std::vector<ScriptCommand> commands;
    std::string error;
    bool ok() const { return error.empty(); }
};

class ScriptParser {
public:
    static ParsedScript parse(std::string_view script);

    // Splits one line into words (quotes removed, escapes resolved); an unterminated quote is a
    // failure. A `#` outside quotes ends the line.
    static Result<std::vector<std::string>> split(std::string_view line);
};

} // namespace flowlens
