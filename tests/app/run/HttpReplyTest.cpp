/*
 * Checks how HTTP dates are written and read back, and how a plain text answer is put together.
 * The date test switches the process-wide time locale while it formats and restores it before
 * parsing.
 */
#include "app/run/HttpReply.h"

#include <gtest/gtest.h>

#include <clocale>

namespace flowlens {
namespace {

TEST(HttpReply, DatesAreWrittenInEnglishAndReadInAllThreeForms) {
    // Day and month names stay English whatever the process's locale says.
    const char* before = std::setlocale(LC_TIME, nullptr);
    // Copied because a later setlocale call may overwrite the string that `before` points to.
    const std::string saved = before ? before : "C";
    std::setlocale(LC_TIME, "de_DE.UTF-8");
    EXPECT_EQ(httpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
    std::setlocale(LC_TIME, saved.c_str());

    EXPECT_EQ(parseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
    // The two-digit year 94 has to be read as 1994 to give the same second.
    EXPECT_EQ(parseHttpDate("Sunday, 06-Nov-94 08:49:37 GMT"), 784111777);
    EXPECT_EQ(parseHttpDate("Sun Nov  6 08:49:37 1994"), 784111777);
    EXPECT_EQ(parseHttpDate(httpDate(1800000000)), 1800000000);
    for (const char* bad :
         {"", "yesterday", "Sun, 06 Xyz 1994 08:49:37 GMT", "Sun, 06 Nov 1994 28:49:37 GMT",
          "Sun, 06 Nov 1994 08:49:37 UTC", "Sun, 6 Nov 1994 08:49:37 GMT"}) {
        EXPECT_FALSE(parseHttpDate(bad)) << bad;
    }
}

TEST(HttpReply, TextAnswersSayTheStatus) {
    const HttpReply reply = HttpReply::text(404, "There is no such file.");
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.body, "404 Not Found: There is no such file.\n");
    // The announced length must include the status prefix and the final newline.
    EXPECT_EQ(reply.contentLength(), reply.body.size());
}

} // namespace
} // namespace flowlens
