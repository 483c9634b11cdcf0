// The options of a run, one struct on every platform: the page's arguments map onto it with the
// page's defaults, and every platform's values are read by the same checks with the same words.
#include "app/AppOptions.h"
#include "app/PlatformServices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace flowlens {
namespace {

// Each limit is tried from both sides: 64 passes and 63 fails as a width, 8192 passes and 8193
// fails as a height. The separator may be a small or a capital x, and a missing height or an empty
// text is refused.
TEST(AppOptionsTest, ScreenSizesAreWxHWithinBounds) {
    struct Case {
        const char* text;
        bool ok;
        int width;
        int height;
    };
    // The zeros in the refused rows are fillers, since the loop compares sizes for accepted texts
    // alone.
    const Case cases[] = {
        {"540x960", true, 540, 960}, {"960X540", true, 960, 540}, {"64x8192", true, 64, 8192},
        {"63x960", false, 0, 0},     {"540x8193", false, 0, 0},   {"540*960", false, 0, 0},
        {"540x", false, 0, 0},       {"", false, 0, 0},           {"big", false, 0, 0},
    };
    for (const Case& c : cases) {
        // No accepted row expects 1, so a parser that returned true without writing the size would
        // fail here.
        ScreenSize size{1, 1};
        EXPECT_EQ(parseScreenSize(c.text, size), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(size.width, c.width) << c.text;
            EXPECT_EQ(size.height, c.height) << c.text;
        }
    }
}

TEST(AppOptionsTest, ThePageRunsAsAPhoneFollowingThePageUnlessToldOtherwise) {
    // --datasets takes the next argument as its value, while --offline stands alone.
    const auto parsed = parsePageOptions({"--datasets", "https://h/3d-tests", "--offline"});
    ASSERT_TRUE(parsed) << parsed.error();
    const AppOptions& o = parsed.value();
    EXPECT_TRUE(o.phone);
    EXPECT_TRUE(o.followScreen);
    EXPECT_EQ(o.dataDir, kPageDataFolder);
    EXPECT_EQ(o.datasets, "https://h/3d-tests");
    EXPECT_TRUE(o.offline);
    EXPECT_FALSE(o.xr);
    EXPECT_TRUE(o.researchGroup.empty()) << "the app's own default";
    EXPECT_EQ(o.pointBudgetM, kPhonePointBudgetM) << "a phone draws within a budget";
    // Zero lies within the accepted range and replaces the phone's default budget; it does not
    // count as "not given".
    const auto everyPoint = parsePageOptions({"--point-budget", "0"});
    ASSERT_TRUE(everyPoint) << everyPoint.error();
    EXPECT_EQ(everyPoint.value().pointBudgetM, 0.0);

    // Both http and https pass, and the address is kept as typed, with its closing slash.
    const auto parsedLinks = parsePageOptions(
        {"--research-group", "https://group.example/", "--institution", "http://uni.example/"});
    ASSERT_TRUE(parsedLinks) << parsedLinks.error();
    const AppOptions& links = parsedLinks.value();
    EXPECT_EQ(links.researchGroup, "https://group.example/");
    EXPECT_EQ(links.institution, "http://uni.example/");

    // --size and --desktop each turn off a default checked above: followScreen and phone. The size
    // stays text in the options; platformSettings() delivers it as numbers.
    const auto parsedFixed =
        parsePageOptions({"--size", "960x540", "--desktop", "--xr", "--decimal", ",", "--script",
                          "/run/script.txt", "--marker", "room"});
    ASSERT_TRUE(parsedFixed) << parsedFixed.error();
    const AppOptions& fixed = parsedFixed.value();
    EXPECT_FALSE(fixed.followScreen) << "a size given fixes the frame";
    EXPECT_EQ(fixed.size, "960x540");
    EXPECT_FALSE(fixed.phone);
    EXPECT_TRUE(fixed.xr);
    EXPECT_EQ(fixed.decimal, ",");
    EXPECT_EQ(fixed.script, "/run/script.txt");
    EXPECT_EQ(fixed.marker, "room");
}

// The page's bad values are refused with the words the command line's are.
TEST(AppOptionsTest, BadValuesAreRefusedWithTheSameWordsOnEveryPlatform) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // The texts are compared whole, so rewording a message means changing its row. The --size row
    // must stay first because the native check below reads cases[0]. A missing value gets the
    // general "needs a value" for --datasets, but --point-budget names its range in that case too.
    const std::vector<Case> cases = {
        {{"--size", "540x"}, "--size takes WxH in pixels, such as 540x960, not \"540x\""},
        {{"--decimal", ";"}, "--decimal takes \".\" or \",\", not \";\""},
        {{"--datasets"}, "--datasets needs a value"},
        {{"--bench"}, "unknown option --bench"},
        {{"--point-budget", "-1"},
         "--point-budget needs a number of millions of points from 0 to 100000"},
        {{"--point-budget"},
         "--point-budget needs a number of millions of points from 0 to 100000"},
        {{"--step-memory", "0.5MB"}, "--step-memory needs a size in MB from 1 to 1048576"},
        {{"--research-group", "javascript:alert(1)"},
         "--research-group takes an http or https address, not \"javascript:alert(1)\""},
        {{"--institution", "file:///etc/passwd"},
         "--institution takes an http or https address, not \"file:///etc/passwd\""},
        {{"--marker", "../x.png"}, "--marker takes room or phone, not \"../x.png\""},
    };
    for (const Case& c : cases) {
        const auto parsed = parsePageOptions(c.args);
        // The first argument labels a failure, so no row may have an empty argument list.
        EXPECT_FALSE(parsed) << c.args[0];
        EXPECT_EQ(parsed.error(), c.error);
    }
    // These options are filled in directly, without parsePageOptions(). Each bad field is put
    // right before the next one is set, so an expected text can come from one cause only.
    AppOptions native;
    native.size = "540x";
    EXPECT_EQ(checkAppOptions(native).error(), cases[0].error);
    native.size = "540x960";
    native.tracking = "guess";
    EXPECT_EQ(checkAppOptions(native).error(), "--tracking takes oracle or vision, not \"guess\"");
    native.tracking = "vision";
    // The value is refused because no camera is set yet; setting one below clears the error, and
    // an empty error text stands for success.
    native.intrinsics = "camera.json";
    EXPECT_EQ(checkAppOptions(native).error(),
              "--intrinsics describes the camera given with --camera");
    native.camera = "/dev/video0";
    EXPECT_EQ(checkAppOptions(native).error(), "");
}

// The three calls share one options object, so what an earlier step sets, such as the 600x1000
// size, still holds in the later ones.
TEST(AppOptionsTest, PlatformSettingsTakeTheOptionsOverThePlatformsOwn) {
    AppOptions o;
    o.size = "600x1000";
    o.offline = true;
    o.phone = true;
    o.maxDownloadMemoryMB = 2;
    PlatformSettings own;
    own.dataFolder = "/platform/own";
    const auto made = platformSettings(o, NumberFormat::custom(","), own);
    ASSERT_TRUE(made) << made.error();
    const PlatformSettings& settings = made.value();
    EXPECT_EQ(settings.dataFolder, "/platform/own") << "no --data-dir: the platform's own";
    EXPECT_EQ(settings.screenWidth, 600);
    EXPECT_EQ(settings.screenHeight, 1000);
    EXPECT_EQ(settings.network, ReachabilityMode::Offline);
    EXPECT_TRUE(settings.input.backKey);
    // Megabytes count as 1024 * 1024 bytes, so 2 becomes 2097152.
    EXPECT_EQ(settings.http.maxMemoryBodyBytes, 2u * 1024u * 1024u);
    EXPECT_EQ(settings.deviceFormat.decimalSeparator(), ",") << "the device's own format";

    // The same device format and platform folder are passed again, so the changed results come
    // from these two options.
    o.decimal = ".";
    o.dataDir = "/given";
    const auto given = platformSettings(o, NumberFormat::custom(","), own);
    ASSERT_TRUE(given) << given.error();
    EXPECT_EQ(given.value().deviceFormat.decimalSeparator(), ".");
    EXPECT_EQ(given.value().dataFolder, "/given");

    // With the decimal option emptied, the locale is the one number-format option left, and an
    // unavailable one fails the call instead of falling back to the device's comma.
    o.decimal.clear();
    o.locale = "xx_NOWHERE.UTF-8";
    const auto refused = platformSettings(o, NumberFormat::custom(","), own);
    EXPECT_FALSE(refused);
    // A search rather than an equality, so the message may carry more text around this part.
    EXPECT_NE(
        refused.error().find("--locale \"xx_NOWHERE.UTF-8\" is not available on this machine"),
        std::string::npos)
        << refused.error();
}

} // namespace
} // namespace flowlens
