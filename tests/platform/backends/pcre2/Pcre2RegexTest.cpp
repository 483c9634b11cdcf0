/*
 * Tests the PCRE2-backed regex through its public interface: compile a pattern, search a text,
 * then look at the matches, their named groups and the error. Much of it turns on one greedy
 * listing pattern, run on small strings, on stored server pages and on texts built to exhaust the
 * match limit. A search can carry both matches and an error, so the limit tests check the two
 * separately. The helpers turn a search into plain string lists that can be compared in one step.
 */
#include "platform/backends/pcre2/Pcre2Regex.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace flowlens {
namespace {

// The pattern the dataset catalogue reads a directory listing with.
constexpr std::string_view kListingPattern = R"(<a href=".*">(?<name>.*)</a>)";

// Uses EXPECT because ASSERT macros only work in functions returning void. A failed compile is
// therefore recorded but still returns the pattern pointer, and callers must ASSERT it before
// using it.
std::unique_ptr<RegexPattern> compileOrFail(const Regex& regex, std::string_view pattern) {
    RegexCompilation compiled = regex.compile(pattern);
    EXPECT_TRUE(compiled.ok()) << compiled.error;
    return std::move(compiled.pattern);
}

std::vector<std::string> values(const RegexSearch& search) {
    std::vector<std::string> out;
    for (const auto& match : search.matches)
        out.emplace_back(match.value());
    return out;
}

// An unset group becomes "<unset>", so it can't be mistaken for a group that matched empty text.
std::vector<std::string> names(const RegexSearch& search) {
    std::vector<std::string> out;
    for (const auto& match : search.matches)
        out.emplace_back(match.group("name").value_or("<unset>"));
    return out;
}

std::string readFixture(const std::string& name) {
    // Binary mode keeps the carriage returns of a stored page, which the pattern treats as
    // ordinary text.
    std::ifstream in(std::string(FLOWLENS_INDEX_PAGES_DIR) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(Pcre2Regex, ListingPatternIsTheExactText) {
    // Nine characters up to the first quote, 2 for ".*", 2 for the closing quote and bracket, 11
    // for the named group and 4 for the end tag give 28.
    EXPECT_EQ(kListingPattern.size(), 28u);
    Pcre2Regex regex;
    auto pattern = compileOrFail(regex, kListingPattern);
    ASSERT_TRUE(pattern);
    EXPECT_EQ(pattern->source(), kListingPattern);
    EXPECT_EQ(pattern->groupNames(), std::vector<std::string>{"name"});
}

TEST(Pcre2Regex, BadPatternsGiveAnErrorWithTheOffset) {
    Pcre2Regex regex;
    // "(*UTF)x" is in the list although PCRE2 itself knows that prefix: here a pattern may not
    // switch on UTF mode, since texts are searched as bytes. The last entry is a single backslash
    // with nothing to escape.
    for (std::string_view bad : {"(", "a{2,1}", "(?<name>x", "[z-a]", "(*UTF)x", "\\"}) {
        SCOPED_TRACE(bad);
        RegexCompilation compiled = regex.compile(bad);
        EXPECT_FALSE(compiled.ok());
        EXPECT_NE(compiled.error.find("at offset"), std::string::npos) << compiled.error;
        EXPECT_NE(compiled.error.find(std::string(bad)), std::string::npos) << compiled.error;
    }
}

struct SearchCase {
    const char* what;
    std::string text;
    std::vector<std::string> names;
};

// Both ".*" parts are greedy and stop at a line feed. The first one runs to the end of the line
// and backs up to the last "\">" that still has an end tag after it. With two links on a line, the
// match therefore starts at the first link but captures the text of the second.
TEST(Pcre2Regex, ListingPatternOnSmallTexts) {
    Pcre2Regex regex;
    auto pattern = compileOrFail(regex, kListingPattern);
    ASSERT_TRUE(pattern);
    const std::vector<SearchCase> cases = {
        {"no link", "<html><body>nothing here</body></html>\n", {}},
        {"one link", R"(<a href="cavity">cavity</a>)", {"cavity"}},
        {"two links on one line: the last link's text",
         R"(<li><a href="a">first</a></li><li><a href="b">second</a></li>)",
         {"second"}},
        {"one match per line", "<a href=\"a\">one</a>\n<a href=\"b\">two</a>\n", {"one", "two"}},
        {"a line feed ends the text of a link", "<a href=\"a\">on\ne</a>", {}},
        {"a carriage return does not", "<a href=\"a\">on\re</a>\r\n", {"on\re"}},
        {"case matters", R"(<A HREF="a">one</A>)", {}},
        {"markup in the text is kept", R"(<a href="a"><b>bold</b></a>)", {"<b>bold</b>"}},
        {"empty text", R"(<a href="">x</a><a href="y"></a>)", {""}},
        {"invalid UTF-8 is only bytes",
         "\xff\xfe<a href=\"\xc3\">\xc3(\x80</a>\xf5",
         {"\xc3(\x80"}},
        {"a NUL byte inside", std::string("<a href=\"a\">n\0m</a>", 19), {std::string("n\0m", 3)}},
    };
    // The NUL case above passes its length explicitly, 12 bytes of start tag, 3 of text and 4 of
    // end tag, since a plain C string would end at the NUL.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RegexSearch search = pattern->findAll(c.text);
        EXPECT_TRUE(search.ok()) << search.error;
        EXPECT_EQ(names(search), c.names);
    }
}

TEST(Pcre2Regex, MatchPositionsAndEmptyMatches) {
    Pcre2Regex regex;
    auto stars = compileOrFail(regex, "a*");
    ASSERT_TRUE(stars);
    RegexSearch search = stars->findAll("baaac");
    ASSERT_TRUE(search.ok());
    // "a*" matches empty before the b at 0, takes "aaa" from 1 to 4, then matches empty before the
    // c at 4 and at the end, 5. After an empty match the search has to move on by itself, or it
    // would find the same position forever.
    EXPECT_EQ(values(search), (std::vector<std::string>{"", "aaa", "", ""}));
    std::vector<std::size_t> positions;
    for (const auto& match : search.matches)
        positions.push_back(match.position());
    EXPECT_EQ(positions, (std::vector<std::size_t>{0, 1, 4, 5}));
    EXPECT_EQ(values(stars->findAll("")), std::vector<std::string>{""});
}

TEST(Pcre2Regex, GroupsThatTookNoPartAndUnknownNames) {
    Pcre2Regex regex;
    auto pattern = compileOrFail(regex, "(?<z>x)|(?<a>y)");
    ASSERT_TRUE(pattern);
    // Names come in the order the groups open in the pattern. PCRE2's own name table is
    // alphabetical, which would give a before z.
    EXPECT_EQ(pattern->groupNames(), (std::vector<std::string>{"z", "a"}));
    RegexSearch search = pattern->findAll("yx");
    ASSERT_EQ(search.matches.size(), 2u);
    EXPECT_EQ(search.matches[0].group("a"), "y");
    // A group in the branch that wasn't taken reads as no value, and so does a name the pattern
    // doesn't have.
    EXPECT_FALSE(search.matches[0].group("z"));
    EXPECT_EQ(search.matches[1].group("z"), "x");
    EXPECT_FALSE(search.matches[1].group("a"));
    EXPECT_FALSE(search.matches[1].group("missing"));
}

struct PageCase {
    const char* file;
    std::vector<std::string> names;
};

// What each real server's listing yields. The catalogue drops "Parent Directory", "Description"
// and the ".json" links afterwards; the pattern itself sees every link.
TEST(Pcre2Regex, ListingPatternOnRealIndexPages) {
    const std::string longName = "turbulent_channel_flow_at_reynolds_number_180_fine_mesh";
    const std::string nginxCut = "turbulent_channel_flow_at_reynolds_number_180_f..&gt;";
    const std::vector<std::string> files = {
        "cavity",          "cavity.json",          "flow.json",
        "flow.old",        "flow_past_cylinder",   "flow_past_cylinder.json",
        "heat &amp; mass", "heat &amp; mass.json", longName,
        longName + ".json"};
    // Takes both lists by value, so the shared file list stays unchanged while each server's
    // leading links are put in front.
    auto with = [&](std::vector<std::string> head, std::vector<std::string> body) {
        head.insert(head.end(), body.begin(), body.end());
        return head;
    };
    // The last two entries are the long name and its .json file. nginx cuts both to the same
    // visible text, so the same string is expected twice. Entities such as "&gt;" stay as they
    // are, because the pattern doesn't decode HTML.
    std::vector<std::string> nginxFiles(files.begin(), files.end() - 2);
    nginxFiles.push_back(nginxCut);
    nginxFiles.push_back(nginxCut);

    const std::vector<PageCase> cases = {
        // The table header's last link is "Description"; the parent link has its own row.
        {"apache-fancy.html", with({"Description", "Parent Directory"}, files)},
        // Header and parent link share one line: only the parent link's text is seen.
        {"apache-fancy-pre.html", with({"Parent Directory"}, files)},
        {"nginx.html", with({"../"}, nginxFiles)},
        {"python-http-server.html", files},
    };
    Pcre2Regex regex;
    auto pattern = compileOrFail(regex, kListingPattern);
    ASSERT_TRUE(pattern);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::string page = readFixture(c.file);
        ASSERT_FALSE(page.empty());
        RegexSearch search = pattern->findAll(page);
        EXPECT_TRUE(search.ok()) << search.error;
        EXPECT_EQ(names(search), c.names);
    }
}

// A long line must not by itself run into a limit. The greedy pattern gives a single match that
// starts at the first link and captures the last link's text, whose number is links - 1 because
// the counter is raised after each append.
TEST(Pcre2Regex, TwoMegabytesOnOneLineEndWithoutALimitError) {
    std::string line;
    int links = 0;
    while (line.size() < 2 * 1024 * 1024) {
        line += "<tr><td><a href=\"dataset_" + std::to_string(links) + "\">dataset_" +
                std::to_string(links) + "</a></td><td>2024-05-01 12:00</td></tr>";
        ++links;
    }
    Pcre2Regex regex;
    auto pattern = compileOrFail(regex, kListingPattern);
    ASSERT_TRUE(pattern);
    RegexSearch search = pattern->findAll(line);
    ASSERT_TRUE(search.ok()) << search.error;
    ASSERT_EQ(search.matches.size(), 1u);
    EXPECT_EQ(search.matches[0].group("name"), "dataset_" + std::to_string(links - 1));
    EXPECT_EQ(search.matches[0].position(), line.find("<a href"));
}

TEST(Pcre2Regex, HostileTextsEndInALimitError) {
    // Many link starts and no link end on one line: every start tries every "\">" against the
    // whole rest of the line.
    std::string hostile = "<a href=\"a\">kept</a>\n";
    // Each start is 13 bytes, so this line is about 260,000 bytes long with 20,000 places to begin
    // a match and no end tag.
    for (int i = 0; i < 20000; ++i)
        hostile += "<a href=\"x\">y";
    Pcre2Regex regex;
    auto listing = compileOrFail(regex, kListingPattern);
    ASSERT_TRUE(listing);
    RegexSearch search = listing->findAll(hostile);
    EXPECT_FALSE(search.ok());
    EXPECT_NE(search.error.find("regex match limit exceeded"), std::string::npos) << search.error;
    // The match on the first line was found before the limit was hit, and it is kept alongside the
    // error.
    EXPECT_EQ(names(search), std::vector<std::string>{"kept"});

    // Forty a's can be split among the nested repeats in exponentially many ways, and the final b
    // makes every split fail. The check accepts any limit's message, not just the match limit's.
    auto nested = compileOrFail(regex, "^(a+)+$");
    ASSERT_TRUE(nested);
    RegexSearch nestedSearch = nested->findAll(std::string(40, 'a') + "b");
    EXPECT_FALSE(nestedSearch.ok());
    EXPECT_NE(nestedSearch.error.find("limit exceeded"), std::string::npos) << nestedSearch.error;
}

// Searching line by line confines a limit error to its own line: the line is counted in
// skippedLines, the error text is kept, and matches after it are still found. Positions still
// count from the start of the whole page, which the rfind check on the third link shows.
TEST(Pcre2Regex, ByLineAHostileLineIsSkippedAndTheSearchGoesOn) {
    std::string hostileLine;
    for (int i = 0; i < 20000; ++i)
        hostileLine += "<a href=\"x\">y";
    const std::string page = "<a href=\"a\">first</a>\n" + hostileLine + "\n" +
                             "<a href=\"b\">second</a>\r\n" + hostileLine + "\n" +
                             "<a href=\"c\">third</a>";
    Pcre2Regex regex;
    auto listing = compileOrFail(regex, kListingPattern);
    ASSERT_TRUE(listing);
    RegexSearch search = listing->findAllByLine(page);
    EXPECT_EQ(search.skippedLines, 2u);
    EXPECT_NE(search.error.find("regex match limit exceeded"), std::string::npos) << search.error;
    EXPECT_EQ(names(search), (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_EQ(search.matches[2].position(), page.rfind("<a href"));

    // Without a failing line it finds what findAll finds.
    const std::string fixture = readFixture("apache-fancy.html");
    RegexSearch whole = listing->findAll(fixture);
    RegexSearch byLine = listing->findAllByLine(fixture);
    EXPECT_TRUE(byLine.ok());
    EXPECT_EQ(byLine.skippedLines, 0u);
    EXPECT_EQ(names(byLine), names(whole));
}

// A match limit of 50 is too small for an ordinary index page, so the error shows that the limits
// given to the constructor reach the search.
TEST(Pcre2Regex, LimitsAreSettings) {
    Pcre2Limits tight;
    tight.matchLimit = 50;
    Pcre2Regex regex(tight);
    auto pattern = compileOrFail(regex, kListingPattern);
    ASSERT_TRUE(pattern);
    std::string page = readFixture("apache-fancy.html");
    RegexSearch search = pattern->findAll(page);
    EXPECT_FALSE(search.ok());
    EXPECT_NE(search.error.find("regex match limit exceeded"), std::string::npos) << search.error;
}

} // namespace
} // namespace flowlens
