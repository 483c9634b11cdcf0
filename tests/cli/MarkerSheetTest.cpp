// The printable marker: the size a printer gives the written page or picture.
#include "cli/MarkerSheet.h"
#include "cli/WholeFile.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

namespace flowlens::cli {
namespace {

// A PDF point is 1/72 inch and an inch is 25.4 mm, so 200 mm is about 566.9 points.
constexpr double kPointsPerMm = 72.0 / 25.4;

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// PNG stores its integers with the highest byte first. The cast to unsigned char matters where
// char is signed: a byte such as 0x80 would otherwise widen to a negative number and set all the
// higher bits. The caller must make sure that four bytes exist from the given position.
std::uint32_t bigEndian(const std::string& s, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        v = (v << 8) | static_cast<unsigned char>(s[at + i]);
    }
    return v;
}

class MarkerSheetTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time out of each other's folder,
        // which TearDown removes whole.
        folder = std::filesystem::temp_directory_path() /
                 ("flowlens-marker-sheet-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    std::filesystem::path folder;
};

TEST_F(MarkerSheetTest, PdfPlacesThePictureAtItsWidthOnAPageThatHoldsIt) {
    struct Case {
        double widthMm;
        double pageWidthMm; // A4 while the picture fits it with its margin
        double pageHeightMm;
    } cases[] = {{200.0, 210.0, 297.0},
                 // The environment's 0.2 m, a float: 200.000003 mm, still A4.
                 {static_cast<double>(0.2f) * 1000.0, 210.0, 297.0},
                 {80.0, 210.0, 297.0},
                 {300.0, 310.0, 310.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.widthMm);
        MarkerSheet sheet;
        sheet.picture = MarkerPattern::generate(0);
        sheet.widthMm = c.widthMm;
        const std::filesystem::path path = folder / "marker.pdf";
        ASSERT_EQ(sheet.write(path).error(), "");
        const std::string pdf = readFile(path);
        ASSERT_EQ(pdf.rfind("%PDF-1.4", 0), 0u);
        double pageW = 0, pageH = 0;
        ASSERT_EQ(std::sscanf(pdf.c_str() + pdf.find("/MediaBox"), "/MediaBox [0 0 %lf %lf]",
                              &pageW, &pageH),
                  2);
        EXPECT_NEAR(pageW / kPointsPerMm, c.pageWidthMm, 0.01);
        EXPECT_NEAR(pageH / kPointsPerMm, c.pageHeightMm, 0.01);
        double w = 0, b = 0, cc = 0, h = 0, x = 0, y = 0;
        ASSERT_EQ(std::sscanf(pdf.c_str() + pdf.find("q "), "q %lf %lf %lf %lf %lf %lf cm", &w, &b,
                              &cc, &h, &x, &y),
                  6);
        EXPECT_NEAR(w / kPointsPerMm, c.widthMm, 0.01);
        EXPECT_NEAR(h / kPointsPerMm, c.widthMm, 0.01); // the generated marker is square
        EXPECT_NEAR(x * 2 + w, pageW, 0.01);            // centred
        // The width is written on the page, for the print to be checked by a ruler.
        char said[32];
        (void)std::snprintf(said, sizeof said, "(%.1f mm wide", c.widthMm);
        EXPECT_NE(pdf.find(said), std::string::npos);
        EXPECT_NE(pdf.find("/BaseFont /Helvetica"), std::string::npos);
        // The cross-reference table points at each object.
        const std::size_t xref = std::stoul(pdf.substr(pdf.rfind("startxref") + 10));
        EXPECT_EQ(pdf.compare(xref, 4, "xref"), 0);
    }
}

TEST_F(MarkerSheetTest, PngCarriesTheDensityThatPrintsItAtItsWidth) {
    struct Case {
        double widthMm;
        int dpi;
    } cases[] = {{200.0, 300}, {150.0, 600}, {50.0, 72}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.widthMm);
        MarkerSheet sheet;
        sheet.picture = MarkerPattern::generate(3);
        sheet.widthMm = c.widthMm;
        sheet.dpi = c.dpi;
        const std::filesystem::path path = folder / "marker.png";
        ASSERT_EQ(sheet.write(path).error(), "");
        const std::string png = readFile(path);
        const cv::Mat decoded = cv::imread(path.string(), cv::IMREAD_GRAYSCALE);
        ASSERT_FALSE(decoded.empty());
        const std::size_t at = png.find("pHYs");
        ASSERT_NE(at, std::string::npos);
        const std::uint32_t perMetre = bigEndian(png, at + 4);
        EXPECT_EQ(bigEndian(png, at + 8), perMetre);
        EXPECT_EQ(png[at + 12], 1); // metres
        EXPECT_NEAR(decoded.cols * 1000.0 / perMetre, c.widthMm, 0.05);
        // About the resolution asked for, never fewer pixels than the picture has.
        EXPECT_NEAR(decoded.cols, std::max(192.0, c.widthMm / 25.4 * c.dpi), 96.0);
        // Cells stay sharp: whole pixels per cell, and the picture is the generated pattern.
        EXPECT_EQ(decoded.cols % MarkerPattern::kCells, 0);
        const int cell = decoded.cols / MarkerPattern::kCells;
        for (int row = 0; row < MarkerPattern::kCells; ++row) {
            for (int column = 0; column < MarkerPattern::kCells; ++column) {
                const bool black = decoded.at<unsigned char>(row * cell + cell / 2,
                                                             column * cell + cell / 2) < 128;
                EXPECT_EQ(black, MarkerPattern::cellIsBlack(3, column, row));
            }
        }
    }
}

TEST_F(MarkerSheetTest, AnotherKindOfFileOrAnUnwritablePlaceIsAClearErrorAndLeavesNothing) {
    MarkerSheet sheet;
    sheet.picture = MarkerPattern::generate(0);
    EXPECT_NE(sheet.write(folder / "marker.jpg").error().find("must end in .pdf or .png"),
              std::string::npos);
    EXPECT_NE(sheet.write(folder / "missing" / "marker.pdf").error().find("cannot write"),
              std::string::npos);
    sheet.widthMm = 2000.0; // 78,740 pixels at 1,000 dots per inch
    sheet.dpi = 1000;
    EXPECT_NE(sheet.write(folder / "marker.png").error().find("lower --dpi"), std::string::npos);
    // A picture 1 pixel wide and 4,096 tall, as an environment's PNG may be: enlarged to 200 mm
    // at 300 dpi it would be 2,362 × 9.7 million pixels (the program ran out of memory).
    MarkerSheet tall;
    tall.picture = MarkerPicture{1, 4096, std::vector<unsigned char>(4096 * 4, 128)};
    EXPECT_NE(tall.write(folder / "tall.png").error().find("more than 20000 on a side"),
              std::string::npos);
    sheet.dpi = 300;
    // Below a millimetre the PNG's density overflowed its 32 bits and claimed another width.
    for (const double width : {0.0, -3.0, 0.5, 1e-9, 5000.5}) {
        sheet.widthMm = width;
        for (const char* name : {"marker.png", "marker.pdf"}) {
            EXPECT_NE(sheet.write(folder / name).error().find("the width must lie in 1..5000 mm"),
                      std::string::npos)
                << width << " " << name;
        }
    }
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    sheet.widthMm = MarkerSheet::kMinWidthMm;
    ASSERT_EQ(sheet.write(folder / "marker.png").error(), "");
    const std::string png = readFile(folder / "marker.png");
    const std::size_t phys = png.find("pHYs");
    ASSERT_NE(phys, std::string::npos);
    EXPECT_EQ(bigEndian(png, phys + 4), sheet.pngWidth() * 1000u);
}

TEST_F(MarkerSheetTest, AFailedWriteLeavesNoPartOfTheFileAndKeepsTheOldOne) {
    const std::filesystem::path path = folder / "camera.json";
    ASSERT_EQ(writeWholeFile(path, "old", 3).error(), "");
    // A file-size limit of 0 makes every write fail, as a full disk does.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit previous{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    rlimit none = previous;
    none.rlim_cur = 0;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
    const Status written = writeWholeFile(path, "new contents", 12);
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_EQ(written.error(), "cannot write " + path.string() + ": File too large");
    EXPECT_EQ(readFile(path), "old");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                            std::filesystem::directory_iterator()),
              1);
    EXPECT_EQ(writeWholeFile(folder / "missing" / "camera.json", "x", 1).error(),
              "cannot write " + (folder / "missing" / "camera.json").string() +
                  ": No such file or directory");
}

} // namespace
} // namespace flowlens::cli
