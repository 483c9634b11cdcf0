// The catalogue against a server that sends too much or answers too late: the caps and time
// limits end the request, the user is told, and the frame is held no longer than the limit.
#include "tests/catalogue/CatalogueFixture.h"

#include <algorithm>

using namespace flowlens;
using namespace flowlens::test;

namespace {
bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}
double secondsOf(const std::function<void()>& step) {
    const auto started = std::chrono::steady_clock::now();
    step();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}
} // namespace

TEST_F(CatalogueFixture, AListingOverItsCapIsRefusedAndTheStoreIsListed) {
    server.put("cavity", datasetBundle());
    CatalogueLimits limits;
    limits.listingBytes = 256;
    useLimits(limits);
    enter();
    EXPECT_TRUE(contains(engine->log().texts(),
                         "The server sent more than 256 bytes for the dataset list"));
    EXPECT_TRUE(active("reconnectPrompt"));
    EXPECT_EQ(entries(), (std::vector<std::string>{"Select dataset"}));
}

TEST_F(CatalogueFixture, SilentServersHoldTheFrameOnlyForTheTimeLimits) {
    server.put("cavity", datasetBundle());
    server.put("cavity.json", kDescription);
    CatalogueLimits limits;
    limits.listingSeconds = 1;
    limits.sizeQuerySeconds = 1;
    useLimits(limits);

    // The index page answers after 4 s: the listing gives up after 1 s, as without internet.
    server.delay("", std::chrono::seconds(4));
    const double listing = secondsOf([&] { enter(); });
    EXPECT_LT(listing, 3.0);
    EXPECT_TRUE(active("reconnectPrompt"));
    EXPECT_EQ(entries(), (std::vector<std::string>{"Select dataset"}));

    // The size query answers after 4 s: the prompt says so after 1 s and both answers work.
    server.delay("", std::chrono::milliseconds(0));
    server.delay("cavity", std::chrono::seconds(4));
    click("reconnectButton");
    ASSERT_EQ(entries(), (std::vector<std::string>{"Select dataset", "cavity"}));
    const double query = secondsOf([&] { select(1); });
    EXPECT_LT(query, 3.0);
    EXPECT_EQ(text("downloadPromptText"),
              "Would you like to save this file (unknown size) on your device or just visualize "
              "it once?");
    server.delay("cavity", std::chrono::milliseconds(0));
    click("downloadNoButton");
    EXPECT_TRUE(waitForStatus("Downloading successful"));
}

TEST_F(CatalogueFixture, ADescriptionOverItsCapIsNotShownNorStored) {
    server.put("cavity", datasetBundle());
    server.put("cavity.json", std::string(kDescription) + std::string(2048, ' '));
    CatalogueLimits limits;
    limits.descriptionBytes = 1024;
    useLimits(limits);
    const std::string refused = "The server sent more than 1024 bytes for the dataset description";
    for (const char* button : {"downloadNoButton", "downloadYesButton"}) {
        SCOPED_TRACE(button);
        enter();
        const std::size_t before = engine->log().lines().size();
        select(1);
        click(button);
        ASSERT_TRUE(runUntil([&] { return !catalogue().downloader->downloading; }));
        ASSERT_TRUE(runUntil([&] { return element<Dropdown>("dropdownObject").interactable; }));
        EXPECT_TRUE(contains(logSince(before), refused));
        EXPECT_EQ(catalogue().downloader->JsonText, "");
        EXPECT_FALSE(active("legend"));
        EXPECT_TRUE(catalogue().obj); // the dataset itself is shown
    }
    EXPECT_EQ(storeFiles(), (std::vector<std::string>{"cavity.glb"}));
}

TEST(SizeText, OnlyCountsAFileCanHaveAreSizes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"0", "0 MB"},
        {"3145728", "3 MB"},
        {"9223372036854775807", "8796093022208 MB"}, // the largest signed 64-bit count
        {"9223372036854775808", "unknown size"},
        {"1000000000000000000000000000000", "unknown size"}, // 10^30
        {"-1", "unknown size"},
        {"-9223372036854775808", "unknown size"},
        {"1e30", "unknown size"},
        {"3.5", "unknown size"},
        {"+5", "unknown size"},
        {"", "unknown size"},
        {"lots", "unknown size"},
        {"12 34", "unknown size"},
    };
    for (const auto& [length, text] : cases) {
        EXPECT_EQ(DropdownSelection::sizeText(length), text) << length;
    }
}
