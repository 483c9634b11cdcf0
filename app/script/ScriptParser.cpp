/*
 * Turns script text into checked commands, driven by one table. parse() takes the text line by
 * line: it refuses control bytes, lets split() cut the line into words, looks the first word up in
 * grammar(), checks the number of arguments and hands them to that entry's read function, which
 * fills the command with the help of the converters. A bad argument is reported by throwing
 * UsageError, which parse() catches and turns into a message. The first error ends the parse.
 */
#include "app/script/ScriptParser.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <stdexcept>

namespace flowlens {

namespace {

// Thrown inside the parser only; parse() turns it into the result's message.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Adds the quotes and nothing else; a caller whose word may hold quotes or backslashes escapes it
// first, as parse() does when it rebuilds a line.
std::string quoted(const std::string& word) {
    return "\"" + word + "\"";
}

// from_chars takes neither leading blanks nor a plus sign, and it has to stop exactly at the end
// of the word: "1.5" passes, while "1.5x", "+1" and an empty word fail. It does read "inf" and
// "nan", which is why the value must also be finite.
double toNumber(const std::string& word, const char* what) {
    double value = 0.0;
    const char* end = word.data() + word.size();
    const auto [ptr, ec] = std::from_chars(word.data(), end, value);
    if (word.empty() || ec != std::errc() || ptr != end || !std::isfinite(value)) {
        throw UsageError(std::string(what) + " must be a number, found " + quoted(word));
    }
    return value;
}

// Reads into a long long so that a value too large for an int is compared with the limits before
// it is narrowed; the upper limit fits an int, so the cast loses nothing. "3.0" fails because
// reading stops at the point.
int toInteger(const std::string& word, const char* what, int minimum) {
    long long value = 0;
    const char* end = word.data() + word.size();
    const auto [ptr, ec] = std::from_chars(word.data(), end, value);
    if (word.empty() || ec != std::errc() || ptr != end || value < minimum || value > 100000000) {
        throw UsageError(std::string(what) + " must be a whole number from " +
                         std::to_string(minimum) + " to 100000000, found " + quoted(word));
    }
    return static_cast<int>(value);
}

// The longest span of simulated time a script may wait for: as long as the most frames a
// `frames` line may run (100000000) take at 60 frames a second, so that no line runs for ever.
constexpr double kMaxScriptSeconds = 100000000.0 / 60.0;

// `zeroAllowed` separates a plain wait, where 0 means no waiting at all, from a timeout, which
// must be positive.
double toSeconds(const std::string& word, const char* what, bool zeroAllowed) {
    const double value = toNumber(word, what);
    if (value < 0 || (!zeroAllowed && value == 0)) {
        throw UsageError(std::string(what) +
                         (zeroAllowed ? " must not be negative" : " must be greater than 0"));
    }
    // The limit is 1666666.67 s; the message rounds it down, so the value it names is itself
    // accepted.
    if (value > kMaxScriptSeconds) {
        throw UsageError(std::string(what) +
                         " must be at most 1666666 (the time of 100000000 frames), found " +
                         quoted(word));
    }
    return value;
}

// Returns true for `yes` and false for `no`, so the order of the two words at the call decides the
// meaning. The comparison is exact: "On" is not "on".
bool toChoice(const std::string& word, const char* what, const char* yes, const char* no) {
    if (word == yes) {
        return true;
    }
    if (word == no) {
        return false;
    }
    throw UsageError(std::string(what) + " must be " + yes + " or " + no + ", found " +
                     quoted(word));
}

// One row of the command table. The argument counts leave out the command word itself. `read` runs
// after parse() has checked them, so it may index the first `minArgs` arguments without a test,
// but must look at the size before it touches an optional one. It rejects a value by throwing
// UsageError.
struct Grammar {
    const char* usage;
    std::size_t minArgs;
    std::size_t maxArgs; // SIZE_MAX: any number
    ScriptVerb verb;
    std::function<void(const std::vector<std::string>&, ScriptCommand&)> read;
};

// Built on the first call and shared from then on. It is never changed afterwards, so the iterator
// and the reference parse() takes into it stay valid. The key is the command word exactly as it
// must be written, in lower case.
const std::map<std::string, Grammar>& grammar() {
    using Args = const std::vector<std::string>&;
    static const std::map<std::string, Grammar> table = {
        {"scene",
         {"scene NAME", 1, 1, ScriptVerb::Scene,
          [](Args a, ScriptCommand& c) { c.object = a[0]; }}},
        {"frames",
         {"frames N", 1, 1, ScriptVerb::Frames,
          [](Args a, ScriptCommand& c) { c.count = toInteger(a[0], "N", 0); }}},
        {"wait",
         {"wait SECONDS", 1, 1, ScriptVerb::Wait,
          [](Args a, ScriptCommand& c) { c.number = toSeconds(a[0], "SECONDS", true); }}},
        {"click",
         {"click OBJECT", 1, 1, ScriptVerb::Click,
          [](Args a, ScriptCommand& c) { c.object = a[0]; }}},
        {"select",
         {"select OBJECT INDEX", 2, 2, ScriptVerb::Select,
          [](Args a, ScriptCommand& c) {
              c.object = a[0];
              // Whether the dropdown really has such an entry is not known while parsing; the
              // runner checks that when it executes the line.
              c.count = toInteger(a[1], "INDEX", 0);
          }}},
        {"slide",
         {"slide OBJECT VALUE", 2, 2, ScriptVerb::Slide,
          [](Args a, ScriptCommand& c) {
              c.object = a[0];
              c.number = toNumber(a[1], "VALUE");
          }}},
        {"toggle",
         {"toggle OBJECT on|off", 2, 2, ScriptVerb::Toggle,
          [](Args a, ScriptCommand& c) {
              c.object = a[0];
              c.on = toChoice(a[1], "the state", "on", "off");
          }}},
        {"drag",
         {"drag OBJECT DX DY [STEPS]", 3, 4, ScriptVerb::Drag,
          [](Args a, ScriptCommand& c) {
              c.object = a[0];
              c.delta = Vec2(static_cast<float>(toNumber(a[1], "DX")),
                             static_cast<float>(toNumber(a[2], "DY")));
              // A written step count has to be at least 1, so 0 can stand for "not given" without
              // being mistaken for a real value.
              c.steps = a.size() > 3 ? toInteger(a[3], "STEPS", 1) : 0;
          }}},
        {"pinch",
         {"pinch DPIXELS [STEPS]", 1, 2, ScriptVerb::Pinch,
          [](Args a, ScriptCommand& c) {
              // May be negative: the sign decides whether the two fingers move apart or together.
              c.number = toNumber(a[0], "DPIXELS");
              c.steps = a.size() > 1 ? toInteger(a[1], "STEPS", 1) : 0;
          }}},
        {"key",
         {"key escape down|up", 2, 2, ScriptVerb::Key,
          [](Args a, ScriptCommand& c) {
              if (a[0] != "escape") {
                  throw UsageError("the only key is escape (the back key), found " + quoted(a[0]));
              }
              c.on = toChoice(a[1], "the key's state", "down", "up");
          }}},
        {"camera",
         {"camera X Y Z LX LY LZ", 6, 6, ScriptVerb::Camera,
          [](Args a, ScriptCommand& c) {
              const char* names[] = {"X", "Y", "Z", "LX", "LY", "LZ"};
              float v[6];
              for (int i = 0; i < 6; ++i) {
                  v[i] = static_cast<float>(toNumber(a[static_cast<std::size_t>(i)], names[i]));
              }
              c.position = Vec3(v[0], v[1], v[2]);
              c.lookAt = Vec3(v[3], v[4], v[5]);
              // A camera placed at its own target has no viewing direction. The test uses the
              // values after they were narrowed to float, because two different decimals can
              // become the same float.
              if (glm::length(c.lookAt - c.position) < 1e-6f) {
                  throw UsageError("the look-at point must differ from the position");
              }
          }}},
        {"tracking",
         {"tracking on|off", 1, 1, ScriptVerb::Tracking,
          [](Args a, ScriptCommand& c) { c.on = toChoice(a[0], "the state", "on", "off"); }}},
        {"marker",
         {"marker INDEX stop", 2, 2, ScriptVerb::Marker,
          [](Args a, ScriptCommand& c) {
              c.count = toInteger(a[0], "INDEX", 0);
              if (a[1] != "stop") {
                  throw UsageError("the only marker action is stop, found " + quoted(a[1]));
              }
          }}},
        {"network",
         {"network on|off|auto", 1, 1, ScriptVerb::Network,
          [](Args a, ScriptCommand& c) {
              if (a[0] == "on") {
                  c.network = NetworkSetting::Online;
              } else if (a[0] == "off") {
                  c.network = NetworkSetting::Offline;
              } else if (a[0] == "auto") {
                  c.network = NetworkSetting::Auto;
              } else {
                  throw UsageError("the state must be on, off or auto, found " + quoted(a[0]));
              }
          }}},
        {"screenshot",
         {"screenshot FILE", 1, 1, ScriptVerb::Screenshot,
          [](Args a, ScriptCommand& c) {
              // Only a quoted empty argument ("") arrives here as an empty word; split() makes no
              // word out of blanks.
              if (a[0].empty()) {
                  throw UsageError("FILE must not be empty");
              }
              c.object = a[0];
          }}},
        {"print",
         {"print status|dropdown|prompts|legend|canvases|log|tracking|text OBJECT", 1, 2,
          ScriptVerb::Print,
          [](Args a, ScriptCommand& c) {
              static const std::map<std::string, PrintWhat> what = {
                  {"status", PrintWhat::Status},     {"dropdown", PrintWhat::Dropdown},
                  {"prompts", PrintWhat::Prompts},   {"legend", PrintWhat::Legend},
                  {"canvases", PrintWhat::Canvases}, {"log", PrintWhat::Log},
                  {"tracking", PrintWhat::Tracking}, {"text", PrintWhat::Text}};
              const auto it = what.find(a[0]);
              if (it == what.end()) {
                  throw UsageError("cannot print " + quoted(a[0]));
              }
              c.print = it->second;
              // `text` needs an object and the other choices take none, which the table's range of
              // 1 to 2 arguments cannot express. Both sides are truth values, so `print text` and
              // `print log Title` each fail, with a message of their own.
              if ((c.print == PrintWhat::Text) != (a.size() == 2)) {
                  throw UsageError(c.print == PrintWhat::Text ? "print text needs an OBJECT"
                                                              : "too many arguments");
              }
              if (a.size() == 2) {
                  c.object = a[1];
              }
          }}},
        {"expect-log",
         {"expect-log \"TEXT\"", 1, 1, ScriptVerb::ExpectLog,
          [](Args a, ScriptCommand& c) { c.text = a[0]; }}},
        {"expect-text",
         {"expect-text OBJECT \"TEXT\"", 2, 2, ScriptVerb::ExpectText,
          [](Args a, ScriptCommand& c) {
              c.object = a[0];
              c.text = a[1];
          }}},
        {"expect-active",
         {"expect-active OBJECT true|false", 2, 2, ScriptVerb::ExpectActive,
          [](Args a, ScriptCommand& c) {
              c.object = a[0];
              c.on = toChoice(a[1], "the expected state", "true", "false");
          }}},
        {"expect-dropdown",
         {"expect-dropdown OBJECT \"ENTRY\" ...", 1, SIZE_MAX, ScriptVerb::ExpectDropdown,
          [](Args a, ScriptCommand& c) {
              c.object = a[0];
              // With no entries after the object the list stays empty, and the line then expects a
              // dropdown that has no entries.
              c.entries.assign(a.begin() + 1, a.end());
          }}},
        {"expect-scene",
         {"expect-scene NAME", 1, 1, ScriptVerb::ExpectScene,
          [](Args a, ScriptCommand& c) { c.object = a[0]; }}},
        {"expect-layout",
         {"expect-layout", 0, 0, ScriptVerb::ExpectLayout, [](Args, ScriptCommand&) {}}},
        {"wait-until",
         {"wait-until OBJECT \"TEXT\" [TIMEOUT]", 2, 3, ScriptVerb::WaitUntil,
          [](Args a, ScriptCommand& c) {
              c.object = a[0];
              c.text = a[1];
              // Without a third argument the timeout keeps the default it has in ScriptCommand, 30
              // seconds.
              if (a.size() > 2) {
                  c.timeout = toSeconds(a[2], "TIMEOUT", false);
              }
          }}},
        {"wait-active",
         {"wait-active OBJECT true|false [TIMEOUT]", 2, 3, ScriptVerb::WaitActive,
          [](Args a, ScriptCommand& c) {
              c.object = a[0];
              c.on = toChoice(a[1], "the awaited state", "true", "false");
              if (a.size() > 2) {
                  c.timeout = toSeconds(a[2], "TIMEOUT", false);
              }
          }}},
        {"wait-log",
         {"wait-log \"TEXT\" [TIMEOUT]", 1, 2, ScriptVerb::WaitLog,
          [](Args a, ScriptCommand& c) {
              c.text = a[0];
              if (a.size() > 1) {
                  c.timeout = toSeconds(a[1], "TIMEOUT", false);
              }
          }}},
    };
    return table;
}

// Strips the same blanks that split() treats as separators, among them the \r that a Windows line
// ending leaves before the newline. Text made of blanks alone gives an empty string.
std::string trimmed(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = s.find_last_not_of(" \t\r");
    return std::string(s.substr(first, last - first + 1));
}

// Where char is signed, the bytes of non-ASCII UTF-8 text are negative and would compare as below
// 0x20, hence the cast. Tab and carriage return pass because split() takes them as blanks; a
// newline does not occur here, since parse() cuts the lines at it.
bool isControlByte(char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && ch != '\t' && ch != '\r') || c == 0x7F;
}

// The line as an error quotes it: control bytes written as \xNN, so that a binary file given
// as a script neither cuts the message at its first NUL nor garbles the terminal.
std::string shownLine(std::string_view line) {
    std::string out;
    for (const char ch : trimmed(line)) {
        if (isControlByte(ch)) {
            static const char digits[] = "0123456789ABCDEF";
            const auto c = static_cast<unsigned char>(ch);
            out += "\\x";
            // The high four bits come first, then the low four: 0x1B is written as \x1B.
            out += digits[c >> 4];
            out += digits[c & 0xF];
        } else {
            out += ch;
        }
    }
    return out;
}

} // namespace

// Walks the line once with two flags. `inWord` is kept apart from `word` being non-empty so that
// "" still counts as an argument. Quotes may open in the middle of a word and closing them does
// not end it: ab"c d"e is the single word `abc de`.
Result<std::vector<std::string>> ScriptParser::split(std::string_view line) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    bool inQuotes = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char ch = line[i];
        if (inQuotes) {
            // Inside quotes a backslash escapes only a quote or another backslash; before any
            // other character it stays as written. The increment steps over the escaped character,
            // so an escaped quote does not close the argument.
            if (ch == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) {
                word += line[++i];
            } else if (ch == '"') {
                inQuotes = false;
            } else {
                word += ch;
            }
            continue;
        }
        // Ends the line even in the middle of a word: `click Play#now` has the argument `Play`,
        // which is stored after the loop.
        if (ch == '#') {
            break;
        }
        if (ch == ' ' || ch == '\t' || ch == '\r') {
            if (inWord) {
                words.push_back(word);
                word.clear();
                inWord = false;
            }
            continue;
        }
        inWord = true;
        if (ch == '"') {
            inQuotes = true;
        } else {
            word += ch;
        }
    }
    // Tested before the last word is stored: an open quote has swallowed the rest of the line,
    // comment included, and must not pass as an argument.
    if (inQuotes) {
        return failure("a quoted argument is not closed");
    }
    if (inWord) {
        words.push_back(word);
    }
    return words;
}

ParsedScript ScriptParser::parse(std::string_view script) {
    ParsedScript result;
    int lineNumber = 0;
    std::size_t at = 0;
    while (at <= script.size()) {
        // When no newline is left, find() gives npos and the minimum turns it into the end of the
        // text, so the last line needs no newline. Text that ends in a newline gives one more,
        // empty line, which is skipped like any blank one.
        const std::size_t end = std::min(script.find('\n', at), script.size());
        const std::string_view line = script.substr(at, end - at);
        at = end + 1;
        ++lineNumber;

        std::string shown = shownLine(line);
        // Captures by reference, so it quotes `shown` as it is at the time of the call, including
        // the shortened form below. Emptying the commands means a failed result offers none of the
        // earlier lines for running.
        auto failLine = [&](const std::string& why) {
            result.commands.clear();
            result.error = "line ";
            result.error += std::to_string(lineNumber);
            result.error += ": ";
            result.error += shown;
            result.error += ": ";
            result.error += why;
        };
        // Looks at the raw line before it is split, so a control byte is refused inside quotes and
        // comments too.
        if (const auto bad = std::find_if(line.begin(), line.end(), isControlByte);
            bad != line.end()) {
            // A binary file's "line" may be megabytes long: its start names it well enough.
            if (shown.size() > 60) {
                shown = shown.substr(0, 60) + "...";
            }
            char why[96];
            std::snprintf(why, sizeof why, "a control byte (0x%02X): the script is not a text file",
                          static_cast<unsigned>(static_cast<unsigned char>(*bad)));
            failLine(why);
            return result;
        }
        Result<std::vector<std::string>> parts = split(line);
        if (!parts) {
            failLine(parts.error());
            return result;
        }
        const std::vector<std::string> words = std::move(parts).value();
        // Blank or comment-only. The line number has already been counted, so later messages still
        // match the numbering of the text.
        if (words.empty()) {
            continue;
        }
        const auto it = grammar().find(words[0]);
        if (it == grammar().end()) {
            failLine("unknown command " + quoted(words[0]) +
                     " (see docs/scripts.md for the commands)");
            return result;
        }
        const Grammar& g = it->second;
        const std::vector<std::string> args(words.begin() + 1, words.end());
        if (args.size() < g.minArgs || args.size() > g.maxArgs) {
            failLine(std::string(args.size() < g.minArgs ? "too few" : "too many") +
                     " arguments (usage: " + g.usage + ")");
            return result;
        }
        ScriptCommand command;
        command.line = lineNumber;
        command.verb = g.verb;
        // The text without its comment, for messages.
        {
            std::string source;
            for (const std::string& w : words) {
                // The line is put together again from its words, so runs of blanks shrink to one.
                // A word is quoted if it is empty or holds a blank, a quote, a # or a backslash:
                // `expect-log "a b"` keeps its quotes, while `click "Play"` becomes `click Play`.
                const bool plain = !w.empty() && w.find_first_of(" \t\"#\\") == std::string::npos;
                std::string escaped;
                for (const char ch : w) {
                    if (ch == '"' || ch == '\\') {
                        escaped += '\\';
                    }
                    escaped += ch;
                }
                source += (source.empty() ? "" : " ") + (plain ? w : quoted(escaped));
            }
            command.source = source;
        }
        // The read functions do not know which line they work on; the line number, its text and
        // the usage are added here.
        try {
            g.read(args, command);
        } catch (const UsageError& e) {
            failLine(std::string(e.what()) + " (usage: " + g.usage + ")");
            return result;
        }
        result.commands.push_back(std::move(command));
        if (end == script.size()) {
            break;
        }
    }
    return result;
}

} // namespace flowlens
