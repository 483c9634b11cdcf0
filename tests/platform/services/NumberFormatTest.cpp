/*
 * Tests reading numbers from text under a chosen pair of decimal and group separators, and
 * obtaining that pair from fixed values, a named locale or the process environment. Tables of
 * texts go through parseDouble and parseFloat, where a malformed or overflowing text must raise
 * FormatError and one that is too small gives zero. Locale lookups report failure in their result
 * and still deliver the invariant format. Tests with real locales compile them into a temporary
 * folder and point LOCPATH there, so they change the process environment and put it back.
 */
#include "platform/services/NumberFormat.h"

#include "platform/core/Errors.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define FLOWLENS_TEST_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The feature test sits in its own nested condition because a preprocessor without __has_feature
// could not parse the call, even behind a defined() check on the same line.
#define FLOWLENS_TEST_LSAN 1
#endif
#endif
#if defined(FLOWLENS_TEST_LSAN)
#include <sanitizer/lsan_interface.h>
#endif

namespace flowlens {
namespace {

const NumberFormat kInvariant = NumberFormat::invariant();
// Just the decimal separator is given; "." is implied for groups.
const NumberFormat kComma = NumberFormat::custom(",");

struct ValidCase {
    const char* text;
    // Compared exactly, so a result that is off by one unit in the last place fails.
    double expected;
};

TEST(NumberFormatParse, ValidTextsUnderInvariant) {
    // Group separators are dropped without checking for groups of three, hence "1,,2" is 12. White
    // space is allowed at both ends. A zero mantissa gives zero however large the exponent is.
    const std::vector<ValidCase> cases = {
        {"0", 0.0},
        {"12.5", 12.5},
        {"-90", -90.0},
        {"+3", 3.0},
        {".5", 0.5},
        {"5.", 5.0},
        {"1e3", 1000.0},
        {"1E+3", 1000.0},
        {"2.5e-3", 0.0025},
        {"1,5", 15.0}, // group separator ignored in the integer part
        {"1,000,000.25", 1000000.25},
        {"1,,2", 12.0},
        {"  \t\r\n\v\f7\t\n ", 7.0},
        {"0.1", 0.1},
        {"1e-400", 0.0}, // too small: zero
        {"0e999999999999", 0.0},
        {"00012", 12.0},
        {"-3.4028235e38", -3.4028235e38},
        {"1.7976931348623157e308", DBL_MAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseDouble(c.text, kInvariant), c.expected);
    }
}

TEST(NumberFormatParse, ValidTextsUnderDecimalComma) {
    // The separators trade roles here: "1.234,5" drops the point and reads the comma as decimal,
    // giving 1234.5.
    const std::vector<ValidCase> cases = {
        {"12.5", 125.0}, // "." groups here
        {"-90", -90.0},  {"12,5", 12.5}, {"1.234,5", 1234.5}, {",25", 0.25}, {" -1,5e2 ", -150.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseDouble(c.text, kComma), c.expected);
    }
}

TEST(NumberFormatParse, InvalidTextsThrowFormatErrorNamingTheText) {
    // Covers texts without digits, incomplete exponents, leftover characters, words and hex forms,
    // and values too large for a double. A group separator needs a digit before it (",5") and may
    // not follow the decimal point ("1.5,2"). The elements are std::string so that the text with a
    // NUL inside keeps its full length of 3.
    const std::vector<std::string> texts = {
        "",
        " ",
        "+",
        "-",
        ".",
        "e5",
        "1e",
        "1e+",
        "\"1\"",
        "[1]",
        "12 m",
        "1 2",
        "1.2.3",
        "inf",
        "-inf",
        "nan",
        "NaN",
        "Infinity",
        "0x1p3",
        "0x10",
        "1f",
        "--1",
        "+-1",
        ",5",
        "1.5,2",
        "1e5.5",
        "١",
        std::string("1\0"
                    "2",
                    3),
        "1e999",
        "-1e309",
        "2e308",
        "1e400",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        try {
            parseDouble(text, kInvariant);
            // Records the failure without leaving the loop, so the remaining texts are still
            // tried.
            ADD_FAILURE() << "no error";
        } catch (const FormatError& e) {
            std::string message = e.what();
            // Texts containing a quote, a backslash or a NUL are left out of the check for the
            // literal quoted text. The length 3 makes the NUL part of the searched set.
            bool plain = text.find_first_of(std::string("\"\\\0", 3)) == std::string::npos;
            if (plain) {
                EXPECT_NE(message.find("\"" + text + "\""), std::string::npos) << message;
            }
        }
    }
}

TEST(NumberFormatParse, DecimalCommaRejectsWhatItCannotRead) {
    // In turn: a second decimal separator, a group separator with no digit before it, a group
    // separator after the decimal one, and trailing characters.
    for (const char* text : {"1,2,3", ".5", "1,5.3", "12,5 %"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(parseDouble(text, kComma), FormatError);
    }
}

TEST(NumberFormatParse, FloatIsRoundedOnceAndOverflowIsAnError) {
    // Read straight to float, not through double: this text lies just above the midpoint of two
    // floats, and rounding first to double would land on the midpoint and round to even.
    EXPECT_EQ(parseFloat("1.000000059604644775390625000000000001", kInvariant), 1.00000012f);
    EXPECT_EQ(parseFloat("0.2", kInvariant), 0.2f);
    // The decimal text is not exactly the largest float but rounds to it, so it must not count as
    // overflow.
    EXPECT_EQ(parseFloat("-3.4028235e38", kInvariant), -FLT_MAX);
    EXPECT_EQ(parseFloat("1e-50", kInvariant), 0.0f);
    // Negative zero compares equal to zero, so the kept sign has to be checked with signbit.
    EXPECT_TRUE(std::signbit(parseFloat("-1e-50", kInvariant)));
    EXPECT_THROW(parseFloat("3.5e38", kInvariant), FormatError);
    EXPECT_THROW(parseFloat("-1e39", kInvariant), FormatError);
    // The text that overflows a float above is well within the range of a double.
    EXPECT_EQ(parseDouble("3.5e38", kInvariant), 3.5e38);
}

TEST(NumberFormatParse, ErrorTextStaysOneLine) {
    try {
        parseDouble("1\n2", kInvariant);
        FAIL() << "no error";
    } catch (const FormatError& e) {
        // The input has a newline in it, so copying the text unchanged into the message would
        // break it over two lines.
        EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
    }
}

TEST(NumberFormatCustom, ImpliedAndGivenGroupSeparators) {
    EXPECT_EQ(kComma.decimalSeparator(), ",");
    EXPECT_EQ(kComma.groupSeparator(), ".");
    EXPECT_EQ(NumberFormat::custom("."), kInvariant);
    EXPECT_EQ(NumberFormat::custom(",", " ").groupSeparator(), " ");
    // One character cannot serve both roles, so the given group separator gives way to the implied
    // ".". An empty decimal separator likewise becomes ".".
    EXPECT_EQ(NumberFormat::custom(",", ",").groupSeparator(), ".");
    EXPECT_EQ(NumberFormat::custom("").decimalSeparator(), ".");
    EXPECT_EQ(parseDouble("1 234,5", NumberFormat::custom(",", " ")), 1234.5);
}

TEST(NumberFormatLocale, CAndPosixUseThePointAndNoGrouping) {
    for (const char* name : {"C", "POSIX"}) {
        LocaleNumberFormat result = NumberFormat::fromLocale(name);
        EXPECT_TRUE(result.ok()) << result.error;
        EXPECT_EQ(result.format.decimalSeparator(), ".");
        EXPECT_EQ(result.format.groupSeparator(), "");
        EXPECT_EQ(parseDouble("1234.5", result.format), 1234.5);
        // With no group separator the comma is an ordinary wrong character; the invariant format
        // would read this text as 1234.5.
        EXPECT_THROW(parseDouble("1,234.5", result.format), FormatError);
    }
}

TEST(NumberFormatLocale, UnknownNameFallsBackToInvariantWithAnError) {
    LocaleNumberFormat result = NumberFormat::fromLocale("xx_NOWHERE.UTF-8");
    EXPECT_FALSE(result.ok());
    EXPECT_NE(result.error.find("xx_NOWHERE.UTF-8"), std::string::npos) << result.error;
    // The format stays usable after a failure, so a caller that needs to know must look at ok() or
    // error.
    EXPECT_EQ(result.format, kInvariant);
}

// glibc's newlocale() never frees the search list it builds from LOCPATH, which only these tests
// set; that allocation is glibc's own and is kept out of the leak report.
template <typename Read> LocaleNumberFormat withLocPath(Read read) {
#if defined(FLOWLENS_TEST_LSAN)
    // Works until the end of this scope, which is why the lookup is passed in as a callable and
    // run here.
    __lsan::ScopedDisabler disabler;
#endif
    return read();
}

// Real locales with other conventions, compiled into a private folder with localedef so that the
// test does not depend on which locales the machine has generated.
class NumberFormatRealLocale : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The process id keeps test runs that happen at the same time from sharing a folder.
        s_folder = std::filesystem::temp_directory_path() /
                   ("flowlens-locales-" + std::to_string(::getpid()));
        std::filesystem::create_directories(s_folder);
        for (const char* name : {"de_DE", "fr_FR"}) {
            std::string command = "localedef -i " + std::string(name) + " -f UTF-8 '" +
                                  (s_folder / (std::string(name) + ".UTF-8")).string() +
                                  "' >/dev/null 2>&1";
            // One locale that fails to compile makes the tests of this fixture skip, including
            // those for the other locale.
            if (std::system(command.c_str()) != 0)
                s_available = false;
        }
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(s_folder); }

    void SetUp() override {
        if (!s_available)
            GTEST_SKIP() << "localedef or the locale sources are not installed";
        const char* old = std::getenv("LOCPATH");
        // Copied into a string because the following setenv may invalidate the pointer from
        // getenv. The optional keeps "not set" apart from "set to empty".
        m_oldLocPath = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("LOCPATH", s_folder.c_str(), 1);
    }
    void TearDown() override {
        if (m_oldLocPath)
            ::setenv("LOCPATH", m_oldLocPath->c_str(), 1);
        else
            ::unsetenv("LOCPATH");
    }

    static inline std::filesystem::path s_folder;
    static inline bool s_available = true;
    std::optional<std::string> m_oldLocPath;
};

TEST_F(NumberFormatRealLocale, GermanUsesCommaAndPoint) {
    LocaleNumberFormat result = withLocPath([] { return NumberFormat::fromLocale("de_DE.UTF-8"); });
    ASSERT_TRUE(result.ok()) << result.error;
    // Equality with kComma covers the group separator too, so "12.5" below reads as 125.
    EXPECT_EQ(result.format, kComma);
    EXPECT_EQ(parseDouble("12.5", result.format), 125.0);
    EXPECT_EQ(parseDouble("-90", result.format), -90.0);
}

TEST_F(NumberFormatRealLocale, FrenchMultiByteGroupSeparatorIsAccepted) {
    LocaleNumberFormat result = withLocPath([] { return NumberFormat::fromLocale("fr_FR.UTF-8"); });
    ASSERT_TRUE(result.ok()) << result.error;
    EXPECT_EQ(result.format.decimalSeparator(), ",");
    const std::string& group = result.format.groupSeparator();
    // With an empty separator the text below would be plain "1234,5" and prove nothing about
    // grouping.
    ASSERT_FALSE(group.empty());
    // Uses the separator the locale reported, so the test does not depend on which space character
    // the installed locale data has.
    EXPECT_EQ(parseDouble("1" + group + "234,5", result.format), 1234.5);
}

TEST_F(NumberFormatRealLocale, ProcessLocaleFollowsTheEnvironment) {
    // LC_ALL is used because it overrides the other locale variables. Its old value is copied
    // before the first setenv and put back before the results are checked.
    const char* oldAll = std::getenv("LC_ALL");
    std::optional<std::string> saved = oldAll ? std::optional<std::string>(oldAll) : std::nullopt;
    ::setenv("LC_ALL", "de_DE.UTF-8", 1);
    LocaleNumberFormat german = withLocPath([] { return NumberFormat::fromProcessLocale(); });
    ::setenv("LC_ALL", "xx_NOWHERE", 1);
    LocaleNumberFormat unknown = withLocPath([] { return NumberFormat::fromProcessLocale(); });
    if (saved)
        ::setenv("LC_ALL", saved->c_str(), 1);
    else
        ::unsetenv("LC_ALL");
    EXPECT_TRUE(german.ok()) << german.error;
    EXPECT_EQ(german.format, kComma);
    EXPECT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.format, kInvariant);
}

} // namespace
} // namespace flowlens
