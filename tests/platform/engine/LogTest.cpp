// Log lines are safe for a terminal: what a terminal would act on is escaped, text is kept.
#include "platform/engine/Log.h"

#include <gtest/gtest.h>

namespace flowlens {
namespace {

TEST(LogTest, ControlsAndInvalidBytesAreEscapedAndTextIsKept) {
    struct Case {
        const char* what;
        std::string in;
        std::string out;
    };
    // Escapes are written per byte as \x and two upper-case hex digits. Newline and tab stay, and
    // a carriage return stays before a newline but is escaped in "ok\rfake". U+009B is valid UTF-8
    // yet a control, so both its bytes are escaped. The NUL case gives its length, 7, since a
    // plain literal would end at the NUL.
    const std::vector<Case> cases = {
        {"plain", "Loading the bundle from file", "Loading the bundle from file"},
        {"lines and tabs of a description", "{\n\t\"PLYScale\": 1\r\n}",
         "{\n\t\"PLYScale\": 1\r\n}"},
        {"a title change", "\x1b]0;owned\x07", "\\x1B]0;owned\\x07"},
        {"a colour change", "\x1b[31mred", "\\x1B[31mred"},
        {"a carriage return that rewrites the line", "ok\rfake", "ok\\x0Dfake"},
        {"backspace, DEL and NUL",
         std::string("a\bb\x7f"
                     "c\0d",
                     7),
         "a\\x08b\\x7Fc\\x00d"},
        {"the one-byte CSI, U+009B",
         "\xc2\x9b"
         "31m",
         "\\xC2\\x9B31m"},
        {"letters of other scripts", "Str\xc3\xb6mung \xe6\xb5\x81 \xf0\x9f\x8c\x8a",
         "Str\xc3\xb6mung \xe6\xb5\x81 \xf0\x9f\x8c\x8a"},
        {"a stray continuation byte", "a\x80z", "a\\x80z"},
        {"a cut sequence at the end", "a\xe6\xb5", "a\\xE6\\xB5"},
        {"an overlong slash", "\xc0\xaf", "\\xC0\\xAF"},
        {"a surrogate", "\xed\xa0\x80", "\\xED\\xA0\\x80"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(printableText(c.in), c.out) << c.what;
    }

    Log log;
    std::vector<std::string> sunk;
    // The sink writes to sunk by reference, so nothing may be logged through it once sunk is gone.
    log.setSink([&](const LogLine& line) { sunk.push_back(line.text); });
    log.plain("\x1b[2J");
    log.error("HTTP/1.1 404 \x1b]0;x\x07");
    EXPECT_EQ(sunk, (std::vector<std::string>{"\\x1B[2J", "HTTP/1.1 404 \\x1B]0;x\\x07"}));
    // The stored lines must equal what the sink received, so escaping applies to both outputs.
    EXPECT_EQ(log.texts(), sunk);
}

} // namespace
} // namespace flowlens
