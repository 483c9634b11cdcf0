// Result and TRY: a failure goes to the caller with its text, in whatever Result the caller
// returns, and a value comes out moved (a move-only value too); reading a failure's value is a
// programming error that names the failure.
#include "platform/core/Result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace flowlens {
namespace {

Result<int> parsed(const std::string& text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        return failure("\"" + text + "\" is not a number");
    }
    return std::stoi(text);
}

Status positive(int value) {
    if (value <= 0) {
        return failure(std::to_string(value) + " is not positive");
    }
    return Done{};
}

// Another value type than its callees': the failure crosses it unchanged.
Result<std::string> doubled(const std::string& text, std::vector<std::string>& steps) {
    const int value = TRY(parsed(text));
    steps.push_back("parsed");
    TRY(positive(value));
    steps.push_back("checked");
    return std::to_string(2 * value);
}

Result<std::unique_ptr<int>> boxed(int value) {
    return std::make_unique<int>(value);
}

Result<int> unboxed(int value) {
    std::unique_ptr<int> box = TRY(boxed(value));
    return *box + 1;
}

TEST(Result, TryHandsOnTheFirstFailureAndGivesTheValueOtherwise) {
    const struct {
        const char* text;
        const char* value;
        const char* error;
        std::vector<std::string> steps;
    } cases[] = {
        {"21", "42", "", {"parsed", "checked"}},
        {"x1", "", "\"x1\" is not a number", {}},
        {"0", "", "0 is not positive", {"parsed"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> steps;
        const Result<std::string> result = doubled(c.text, steps);
        EXPECT_EQ(result.ok(), *c.value != '\0') << c.text;
        EXPECT_EQ(result.error(), c.error) << c.text;
        if (result) {
            EXPECT_EQ(result.value(), c.value);
        }
        EXPECT_EQ(steps, c.steps) << c.text;
    }
    auto value = unboxed(6);
    ASSERT_TRUE(value) << value.error();
    EXPECT_EQ(value.value(), 7);
}

TEST(Result, TheValueOfAFailureIsAProgrammingErrorNamingIt) {
    const Result<int> result = parsed("seven");
    try {
        (void)result.value();
        FAIL() << "no exception";
    } catch (const MissingObjectError& e) {
        EXPECT_NE(std::string(e.what()).find("\"seven\" is not a number"), std::string::npos)
            << e.what();
    }
}

} // namespace
} // namespace flowlens
