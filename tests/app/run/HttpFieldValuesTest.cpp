/*
 * Checks the parsers of three kinds of HTTP field value: byte ranges, entity tag lists and
 * accepted content codings. The first and last run tables of field texts against expected results
 * and name the failing text, while the tag test calls the matcher directly. The parsers are called
 * as plain functions with no server or file, so a file's size is just a number passed in.
 */
#include "app/run/HttpFieldValues.h"

#include <gtest/gtest.h>

#include <limits>

namespace flowlens {
namespace {

TEST(HttpFieldValues, ByteRangesOfAHundredByteFile) {
    using Kind = ByteRange::Kind;
    // first and last are both inclusive, and they are compared only for Kind::Part; the zeros in
    // the other rows are fillers.
    struct Case {
        const char* field;
        Kind kind;
        std::uint64_t first;
        std::uint64_t last;
    };
    // A suffix counts back from the end: "bytes=-10" of 100 bytes starts at 100 - 10 = 90 and ends
    // at 99. A readable range that starts at or past byte 100 is Unsatisfiable, even when its
    // number overflows 64 bits.
    const Case cases[] = {
        {"bytes=0-9", Kind::Part, 0, 9},
        {"bytes=90-", Kind::Part, 90, 99},
        {"bytes=-10", Kind::Part, 90, 99},
        {"bytes=-500", Kind::Part, 0, 99},     // a suffix longer than the file: all of it
        {"bytes=50-5000", Kind::Part, 50, 99}, // an end past the file's: cut to it
        {" Bytes = 99-99 ", Kind::Part, 99, 99},
        {"bytes=100-", Kind::Unsatisfiable, 0, 0},
        {"bytes=100-200", Kind::Unsatisfiable, 0, 0},
        {"bytes=99999999999999999999999-", Kind::Unsatisfiable, 0, 0},
        {"bytes=-0", Kind::Unsatisfiable, 0, 0},
        // What cannot be read is as if no range were asked for.
        {"bytes=9-0", Kind::Whole, 0, 0},
        {"bytes=a-b", Kind::Whole, 0, 0},
        {"bytes=-", Kind::Whole, 0, 0},
        {"bytes=5", Kind::Whole, 0, 0},
        {"lines=0-9", Kind::Whole, 0, 0},
        {"bytes 0-9", Kind::Whole, 0, 0},
        {"bytes=+1-2", Kind::Whole, 0, 0},
        // Several ranges: the whole file.
        {"bytes=0-9,20-29", Kind::Whole, 0, 0},
    };
    for (const Case& c : cases) {
        const ByteRange range = parseByteRange(c.field, 100);
        EXPECT_EQ(range.kind, c.kind) << c.field;
        if (c.kind == Kind::Part) {
            EXPECT_EQ(range.first, c.first) << c.field;
            EXPECT_EQ(range.last, c.last) << c.field;
        }
    }
    // An empty file has no byte to give, so even a range from 0 or a suffix is unsatisfiable.
    EXPECT_EQ(parseByteRange("bytes=0-", 0).kind, Kind::Unsatisfiable);
    EXPECT_EQ(parseByteRange("bytes=-1", 0).kind, Kind::Unsatisfiable);
    // Both offsets exceed 4294967295, so a 32-bit step anywhere in the parser would show here.
    const ByteRange huge = parseByteRange("bytes=5000000000-", 6000000000);
    EXPECT_EQ(huge.first, 5000000000u);
    EXPECT_EQ(huge.last, 5999999999u);
}

TEST(HttpFieldValues, EntityTagLists) {
    // The quotes are part of the tag, which is why the unquoted 16-abc below does not match.
    const char* tag = "\"16-abc\"";
    EXPECT_TRUE(entityTagListMatches("\"16-abc\"", tag, TagComparison::Strong));
    EXPECT_TRUE(entityTagListMatches("\"x\", \"16-abc\"", tag, TagComparison::Strong));
    EXPECT_TRUE(entityTagListMatches("\"x\",\"16-abc\"", tag, TagComparison::Strong));
    EXPECT_TRUE(entityTagListMatches(" * ", tag, TagComparison::Strong));
    EXPECT_TRUE(entityTagListMatches("W/\"16-abc\"", tag, TagComparison::Weak));
    // A W/ tag matches only under weak comparison, even when the quoted part is identical.
    EXPECT_FALSE(entityTagListMatches("W/\"16-abc\"", tag, TagComparison::Strong));
    EXPECT_FALSE(entityTagListMatches("\"16-ab\"", tag, TagComparison::Weak));
    EXPECT_FALSE(entityTagListMatches("16-abc", tag, TagComparison::Weak));
    EXPECT_FALSE(entityTagListMatches("\"16-abc", tag, TagComparison::Weak));
    EXPECT_FALSE(entityTagListMatches("", tag, TagComparison::Weak));
}

TEST(HttpFieldValues, AcceptedCodingWeights) {
    struct Case {
        const char* field;
        int gzip;
        int br;
    };
    // Weights are in thousandths, so q=0.5 gives 500 and a missing q gives 1000. A coding's own
    // entry beats "*" even when it comes later: "*;q=0.1, gzip;q=0" gives gzip 0 and br 100. An
    // unreadable or too large q refuses the coding.
    const Case cases[] = {
        {"gzip, deflate, br", 1000, 1000},
        {"gzip;q=0.5, br;q=0.8", 500, 800},
        {"GZIP", 1000, 0},
        {"br;q=0", 0, 0},
        {"*", 1000, 1000},
        {"*;q=0.1, gzip;q=0", 0, 100},
        {"gzip; q=1.000", 1000, 0},
        {"gzip;q=2", 0, 0},
        {"gzip;q=0.5x", 0, 0},
        {"identity", 0, 0},
        {"", 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(acceptedWeight(c.field, "gzip"), c.gzip) << c.field;
        EXPECT_EQ(acceptedWeight(c.field, "br"), c.br) << c.field;
    }
}

} // namespace
} // namespace flowlens
