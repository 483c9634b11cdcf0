// The unit of an OpenFOAM field from its dimensions: the entry as OpenFOAM writes it (numbers or
// units, compressed or not), the text the legend shows, and where in a case it is found.
#include "platform/assets/data/FoamUnits.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <fstream>

#include <unistd.h>

namespace flowlens::data {
namespace {

namespace fs = std::filesystem;

// Takes the dimensions of an OpenFOAM field from text to seven exponents, from exponents to the
// unit shown in the legend, and from a case folder to the file that states them. The exponents
// stand in OpenFOAM's order: kg, m, s, K, mol, A, cd. Parsing and lookup give an empty optional
// when nothing usable is found, which differs from seven zeros, the result for a dimensionless
// field. The lookup test builds a small case in a temporary folder.
TEST(FoamUnitsTest, DimensionsAsOpenFoamWritesThem) {
    struct Case {
        const char* what;
        const char* text;
        std::optional<FoamDimensions> dimensions;
    };
    const char* header = "FoamFile\n{\n    class volScalarField;\n    object p;\n}\n";
    // Five numbers are accepted and the last two exponents become 0, but six are refused. Named
    // units add up when repeated: "m^-3 m" gives -3 + 1 = -2 for metres. The keyword must match as
    // a whole word.
    const Case cases[] = {
        {"seven numbers", "dimensions      [0 2 -2 0 0 0 0];",
         FoamDimensions{0, 2, -2, 0, 0, 0, 0}},
        {"five numbers", "dimensions [1 -1 -2 0 0];", FoamDimensions{1, -1, -2, 0, 0, 0, 0}},
        {"named units", "dimensions [m^2 s^-2];", FoamDimensions{0, 2, -2, 0, 0, 0, 0}},
        {"named, repeated and plain", "dimensions [kg m^-3 m];",
         FoamDimensions{1, -2, 0, 0, 0, 0, 0}},
        {"a tab before the bracket", "dimensions\t[0 1 -1 0 0 0 0];",
         FoamDimensions{0, 1, -1, 0, 0, 0, 0}},
        {"a longer keyword is not it", "mydimensions [0 1 -1 0 0 0 0];", std::nullopt},
        {"six numbers", "dimensions [0 1 -1 0 0 0];", std::nullopt},
        {"an unknown unit", "dimensions [furlong s^-1];", std::nullopt},
        {"no closing bracket", "dimensions [0 1 -1 0 0 0 0", std::nullopt},
        {"none at all", "internalField uniform 0;", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(parseFoamDimensions(std::string(header) + c.text + "\n"), c.dimensions);
    }
}

TEST(FoamUnitsTest, TheLegendsTextOfDimensions) {
    struct Case {
        FoamDimensions dimensions;
        const char* text;
    };
    // Positive exponents go before the slash and negative ones after it without their sign, with a
    // 1 in front when nothing is positive. So 1, 2, -4 and -1 for kg, m, s and A give kg·m² over
    // s⁴·A. Whole powers use superscripts, fractional ones a caret.
    const Case cases[] = {
        {{1, -1, -2, 0, 0, 0, 0}, "Pa"},
        {{0, 2, -2, 0, 0, 0, 0}, "m\u00b2/s\u00b2"}, // kinematic pressure
        {{0, 1, -1, 0, 0, 0, 0}, "m/s"},
        {{0, 0, -1, 0, 0, 0, 0}, "1/s"},
        {{0, 0, 0, 1, 0, 0, 0}, "K"},
        {{0, 0, 0, 0, 0, 0, 0}, ""}, // dimensionless: no unit
        {{1, 2, -4, 0, 0, -1, 0}, "kg\u00b7m\u00b2/s\u2074\u00b7A"},
        {{0, 0.5, 0, 0, 0, 0, 0}, "m^0.5"},
        {{0, -3, 0, 0, 1, 0, 0}, "mol/m\u00b3"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(foamUnitText(c.dimensions), c.text);
    }
}

TEST(FoamUnitsTest, FoundInTheFirstTimeFolderThatHoldsTheField) {
    const fs::path dir =
        fs::temp_directory_path() / ("flowlens_foam_units_" + std::to_string(::getpid()));
    // The process id in the name keeps runs at the same time apart, and a folder left by an
    // earlier process with the same id is cleared first.
    fs::remove_all(dir);
    fs::create_directories(dir / "0");
    fs::create_directories(dir / "10");
    fs::create_directories(dir / "2");
    // 0 has no U; 2 holds it compressed; 10 (after 2 in numeric order) states other dimensions.
    std::ofstream(dir / "0" / "p") << "dimensions [1 -1 -2 0 0 0 0];\n";
    std::ofstream(dir / "10" / "U") << "dimensions [0 2 -1 0 0 0 0];\n";
    {
        gzFile out = gzopen((dir / "2" / "U.gz").c_str(), "wb");
        ASSERT_NE(out, nullptr);
        const std::string text = "FoamFile {}\ndimensions [0 1 -1 0 0 0 0];\n";
        gzwrite(out, text.data(), static_cast<unsigned>(text.size()));
        // zlib may hold back compressed data until the file is closed, so this has to happen
        // before the lookup reads it.
        gzclose(out);
    }
    EXPECT_EQ(findFoamDimensions(dir, "p"), (FoamDimensions{1, -1, -2, 0, 0, 0, 0}));
    // The answer must come from 2/U.gz. Sorting the folder names as text would put 10 before 2 and
    // give 0 2 -1 instead.
    EXPECT_EQ(findFoamDimensions(dir, "U"), (FoamDimensions{0, 1, -1, 0, 0, 0, 0}));
    EXPECT_EQ(findFoamDimensions(dir, "T"), std::nullopt);
    // A field name never leaves the time folders.
    EXPECT_EQ(findFoamDimensions(dir, "../0/p"), std::nullopt);
    // A case kept decomposed: from processor0.
    EXPECT_EQ(findFoamDimensions("tests/fixtures/openfoam/two_cells_decomposed", "p"),
              (FoamDimensions{0, 2, -2, 0, 0, 0, 0}));
    fs::remove_all(dir);
}

} // namespace
} // namespace flowlens::data
