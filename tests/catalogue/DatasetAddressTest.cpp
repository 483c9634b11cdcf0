// Request addresses: the name's segment resolved and percent-encoded, the directory kept.
#include "catalogue/DatasetAddress.h"

#include <gtest/gtest.h>

#include <vector>

namespace flowlens {
namespace {

TEST(DatasetAddress, TheNamesSegmentIsResolvedAndEncoded) {
    const std::string dir = "http://127.0.0.1:8080/3d-tests/";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"cavity", "cavity"},
        {"flow_past-cylinder.v2~", "flow_past-cylinder.v2~"},
        {"a b", "a%20b"},
        {"heat &amp; mass", "heat%20%26%20mass"},
        {"b#frag", "b%23frag"},
        {"why?not", "why%3Fnot"},
        {"100%", "100%25"},
        {"a%20b", "a%2520b"}, // a name that looks encoded is a name like any other
        {"Str\xc3\xb6mung", "Str%C3%B6mung"},
        {"&lt;x&gt; &quot;q&quot; &apos;s&#39; &#x26; &#38;",
         "%3Cx%3E%20%22q%22%20%27s%27%20%26%20%26"},
        {"&nbsp;", "%C2%A0"},
        {"&#x1F30A;", "%F0%9F%8C%8A"},
        // Unknown or malformed references stay as written.
        {"&copy; &#xD800; &#0; &amp &#x;",
         "%26copy%3B%20%26%23xD800%3B%20%26%230%3B%20%26amp%20%26%23x%3B"},
        // A segment of one or two dots, however written, would be removed before the request
        // is sent (it would ask for the directory or its parent): its dots are encoded. Dots
        // inside or beside other characters stay.
        {"&#46;&#46;", "%2E%2E"},
        {"..", "%2E%2E"},
        {"&#x2e;", "%2E"},
        {".", "%2E"},
        {"...", "..."},
        {".hidden", ".hidden"},
        {"flow..old", "flow..old"},
    };
    for (const auto& [name, segment] : cases) {
        EXPECT_EQ(requestAddress(dir + name), dir + segment) << name;
    }
    // Only the last segment: the directory's own address is the user's setting.
    EXPECT_EQ(requestAddress("http://h/a b/c d"), "http://h/a b/c%20d");
    EXPECT_EQ(requestAddress("plain"), "plain");
    EXPECT_EQ(requestAddress("http://h/d/&#46;&#46;"), "http://h/d/%2E%2E");

    for (const char* dots : {".", "..", "&#46;", "&#46;&#46;", "&#x2E;."}) {
        EXPECT_TRUE(isDotSegment(dots)) << dots;
    }
    for (const char* name : {"...", ".a", "a.", "&#46;&#46;&#46;", "", "&amp;#46;"}) {
        EXPECT_FALSE(isDotSegment(name)) << name;
    }
}

} // namespace
} // namespace flowlens
