/*
 * Checks ScriptParser from the smallest piece up: split() cuts one line into words, and parse()
 * turns a whole script into typed commands or one error. The error texts are compared in full, so
 * a change of wording in the parser has to be made here too. A script with a bad line gives no
 * commands at all, not even those before that line.
 */
#include "app/script/ScriptParser.h"

#include <gtest/gtest.h>

using namespace flowlens;

TEST(ScriptParserTest, SplitsWordsQuotesEscapesAndComments) {
    struct Case {
        const char* line;
        std::vector<std::string> words;
    };
    // Quotes join text to the word they touch, so "a b"c is the single word a bc, and an empty
    // pair still makes a word. A backslash escapes a quote or another backslash and is otherwise
    // kept, as in C:\path. The carriage return of a Windows line ending counts as a blank.
    const Case cases[] = {
        {"click b", {"click", "b"}},
        {"  \tframes   3  \r", {"frames", "3"}},
        {"expect-log \"Marker found\"", {"expect-log", "Marker found"}},
        {R"(expect-text t "say \"hi\" \\ now")", {"expect-text", "t", R"(say "hi" \ now)"}},
        {R"(expect-text t "")", {"expect-text", "t", ""}},
        {"click b # press it", {"click", "b"}},
        {"expect-log \"# not a comment\"", {"expect-log", "# not a comment"}},
        {"# only a comment", {}},
        {"", {}},
        {R"(print text "a b"c)", {"print", "text", "a bc"}},
        {R"(expect-log "C:\path")", {"expect-log", R"(C:\path)"}},
    };
    for (const Case& c : cases) {
        const auto words = ScriptParser::split(c.line);
        EXPECT_TRUE(words) << c.line;
        // Guards value(), so a line that fails to split is reported and the loop goes on to the
        // other cases.
        if (words) {
            EXPECT_EQ(words.value(), c.words) << c.line;
        }
    }
    const auto open = ScriptParser::split("expect-log \"open");
    EXPECT_FALSE(open);
    // split() knows nothing of line numbers; parse() puts "line N:" and the line's text before
    // this message, as the table of malformed lines shows.
    EXPECT_EQ(open.error(), "a quoted argument is not closed");
}

TEST(ScriptParserTest, ReadsTypedArguments) {
    const ParsedScript p =
        ScriptParser::parse("# a demo\n"
                            "scene Simulations\n"
                            "\n"
                            "drag d1 120 -40.5\n"
                            "pinch -300 4\n"
                            "camera 0 0.35 -0.5 0 0 0\n"
                            "wait-until statusText \"Marker found\" 5\n"
                            "expect-dropdown dropdownObject \"Select dataset\" a\n"
                            "network auto");
    // Stops the test here on failure, since the checks below index into the commands.
    ASSERT_TRUE(p.ok()) << p.error;
    ASSERT_EQ(p.commands.size(), 7u);
    EXPECT_EQ(p.commands[0].verb, ScriptVerb::Scene);
    EXPECT_EQ(p.commands[0].object, "Simulations");
    EXPECT_EQ(p.commands[0].line, 2);
    EXPECT_EQ(p.commands[1].delta, Vec2(120.0f, -40.5f));
    // Zero stands for steps that were not given. It cannot be mistaken for a written value,
    // because `drag h 1 2 0` is refused.
    EXPECT_EQ(p.commands[1].steps, 0);
    EXPECT_EQ(p.commands[2].number, -300.0);
    EXPECT_EQ(p.commands[2].steps, 4);
    EXPECT_EQ(p.commands[3].position, Vec3(0, 0.35f, -0.5f));
    EXPECT_EQ(p.commands[4].timeout, 5.0);
    EXPECT_EQ(p.commands[4].text, "Marker found");
    // The line is kept as written, quotes included, while `text` above holds the argument without
    // them.
    EXPECT_EQ(p.commands[4].source, "wait-until statusText \"Marker found\" 5");
    // The first argument is the object; the ones after it are the expected entries, in order.
    EXPECT_EQ(p.commands[5].entries, (std::vector<std::string>{"Select dataset", "a"}));
    EXPECT_EQ(p.commands[6].network, NetworkSetting::Auto);
    EXPECT_EQ(p.commands[6].line, 9);
}

TEST(ScriptParserTest, MalformedLinesNameTheLineAndTheProblem) {
    struct Case {
        const char* script;
        const char* error;
    };
    const Case cases[] = {
        {"frames 2\njump 3",
         "line 2: jump 3: unknown command \"jump\" (see docs/scripts.md for the "
         "commands)"},
        {"frames", "line 1: frames: too few arguments (usage: frames N)"},
        {"click a b", "line 1: click a b: too many arguments (usage: click OBJECT)"},
        {"frames -1", "line 1: frames -1: N must be a whole number from 0 to 100000000, found "
                      "\"-1\" (usage: frames N)"},
        {"wait soon", "line 1: wait soon: SECONDS must be a number, found \"soon\" (usage: wait "
                      "SECONDS)"},
        // As `frames`, no wait runs for ever.
        {"wait 1e300", "line 1: wait 1e300: SECONDS must be at most 1666666 (the time of "
                       "100000000 frames), found \"1e300\" (usage: wait SECONDS)"},
        {"wait-log \"x\" 1e9", "line 1: wait-log \"x\" 1e9: TIMEOUT must be at most 1666666 (the "
                               "time of 100000000 frames), found \"1e9\" (usage: wait-log "
                               "\"TEXT\" [TIMEOUT])"},
        {"slide xPos 1,5", "line 1: slide xPos 1,5: VALUE must be a number, found \"1,5\" (usage: "
                           "slide OBJECT VALUE)"},
        {"toggle flip yes", "line 1: toggle flip yes: the state must be on or off, found \"yes\" "
                            "(usage: toggle OBJECT on|off)"},
        {"key enter down", "line 1: key enter down: the only key is escape (the back key), found "
                           "\"enter\" (usage: key escape down|up)"},
        {"marker 0 start", "line 1: marker 0 start: the only marker action is stop, found "
                           "\"start\" (usage: marker INDEX stop)"},
        {"camera 1 1 1 1 1 1", "line 1: camera 1 1 1 1 1 1: the look-at point must differ from "
                               "the position (usage: camera X Y Z LX LY LZ)"},
        {"print everything", "line 1: print everything: cannot print \"everything\" (usage: print "
                             "status|dropdown|prompts|legend|canvases|log|tracking|text OBJECT)"},
        {"print text", "line 1: print text: print text needs an OBJECT (usage: print "
                       "status|dropdown|prompts|legend|canvases|log|tracking|text OBJECT)"},
        {"\n\nexpect-log \"unclosed", "line 3: expect-log \"unclosed: a quoted argument is not "
                                      "closed"},
        {"wait-until a b 0", "line 1: wait-until a b 0: TIMEOUT must be greater than 0 (usage: "
                             "wait-until OBJECT \"TEXT\" [TIMEOUT])"},
        {"drag h 1 2 0", "line 1: drag h 1 2 0: STEPS must be a whole number from 1 to 100000000, "
                         "found \"0\" (usage: drag OBJECT DX DY [STEPS])"},
        {"network maybe", "line 1: network maybe: the state must be on, off or auto, found "
                          "\"maybe\" (usage: network on|off|auto)"},
    };
    for (const Case& c : cases) {
        const ParsedScript p = ScriptParser::parse(c.script);
        EXPECT_FALSE(p.ok()) << c.script;
        EXPECT_EQ(p.error, c.error);
        // Holds for the first case too, where the valid `frames 2` comes before the bad line.
        EXPECT_TRUE(p.commands.empty());
    }
    // A binary file given as a script (a video, say): the message used to end at its first NUL,
    // "line 1: RIFF", without saying what was wrong.
    const std::string binary("RIFF\xA8\x00\x01\x1B[2Jx", 12);
    // The explicit length of 12 keeps the NUL inside the string, and joining std::string values
    // carries it through to parse().
    const ParsedScript p = ScriptParser::parse("frames 1\n" + binary + "\nframes 2");
    // Control bytes are spelled out as \x00, \x01 and \x1B, so the message neither ends early nor
    // sends an escape sequence to the terminal. The byte 0xA8 is not a control byte and passes
    // unchanged. The problem names the first control byte found, 0x00.
    EXPECT_EQ(p.error, "line 2: RIFF\xA8\\x00\\x01\\x1B[2Jx: a control byte (0x00): the script is "
                       "not a text file");
    EXPECT_TRUE(p.commands.empty());
}
