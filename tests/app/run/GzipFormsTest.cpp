#include "app/run/GzipForms.h"

#include "tests/app/run/Gunzip.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace flowlens {
namespace {

namespace fs = std::filesystem;

std::string repetitive(std::size_t size, char seed) {
    std::string bytes;
    for (std::size_t i = 0; bytes.size() < size; ++i) {
        bytes += "step " + std::to_string(i % 97) + seed + ";";
    }
    bytes.resize(size);
    return bytes;
}

class GzipFormsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_root = fs::temp_directory_path() /
                 ("flowlens-gzip-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_root);
        fs::create_directories(m_root);
    }
    void TearDown() override { fs::remove_all(m_root); }

    struct Opened {
        UniqueFd fd;
        struct stat status {};
    };
    Opened write(const std::string& name, const std::string& bytes) {
        std::ofstream(m_root / name, std::ios::binary | std::ios::trunc) << bytes;
        return open(name);
    }
    Opened open(const std::string& name) {
        Opened opened;
        opened.fd = UniqueFd(::open((m_root / name).c_str(), O_RDONLY | O_CLOEXEC));
        ::fstat(opened.fd.get(), &opened.status);
        return opened;
    }
    // The form once the worker has made it.
    static std::optional<GzipForms::Form> ready(GzipForms& forms, const Opened& file) {
        forms.prepare(file.fd.get(), file.status);
        forms.waitIdle();
        return forms.find(file.fd.get(), file.status);
    }

    fs::path m_root;
};

TEST_F(GzipFormsTest, EachVersionOfAFileGetsItsOwnFormWhichDecodesToIt) {
    GzipForms forms;
    const std::string first = repetitive(300000, 'a');
    Opened file = write("cavity.glb", first);
    // Asked for, not waited for: the file itself goes meanwhile.
    EXPECT_FALSE(forms.find(file.fd.get(), file.status).has_value());
    file.fd.reset(); // the form is read from a descriptor of its own
    forms.waitIdle();
    file = open("cavity.glb");
    const std::optional<GzipForms::Form> form = forms.find(file.fd.get(), file.status);
    ASSERT_TRUE(form.has_value());
    EXPECT_LT(form->size * 4, first.size());
    EXPECT_EQ(gunzip(form->fd.get(), form->size), first);

    // Written again (same size, a later time): the old form is never given for it.
    const std::string second = repetitive(300000, 'b');
    Opened again = write("cavity.glb", second);
    fs::last_write_time(m_root / "cavity.glb",
                        fs::file_time_type::clock::now() + std::chrono::seconds(5));
    again = open("cavity.glb");
    EXPECT_FALSE(forms.find(again.fd.get(), again.status).has_value());
    const std::optional<GzipForms::Form> renewed = ready(forms, again);
    ASSERT_TRUE(renewed.has_value());
    EXPECT_EQ(gunzip(renewed->fd.get(), renewed->size), second);
    // Each caller gets a descriptor of its own, from the start.
    const std::optional<GzipForms::Form> twice = forms.find(again.fd.get(), again.status);
    ASSERT_TRUE(twice.has_value());
    EXPECT_EQ(gunzip(twice->fd.get(), twice->size), second);
}

TEST_F(GzipFormsTest, FilesThatGainLittleOrFallOutsideTheLimitsGetNone) {
    std::mt19937 random(7);
    std::string noise(200000, '\0');
    for (char& c : noise) {
        c = static_cast<char>(random());
    }
    GzipFormLimits limits;
    limits.minFileBytes = 1000;
    limits.maxFileBytes = 500000;
    limits.budgetBytes = 300000;
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"small", repetitive(999, 's')},
        {"noise", noise},                   // saves less than a tenth
        {"large", repetitive(500001, 'l')}, // read by ranges, never compressed
    };
    GzipForms forms(limits);
    for (const Case& c : cases) {
        const Opened file = write(c.name, c.bytes);
        EXPECT_FALSE(ready(forms, file).has_value()) << c.name;
    }
    // The budget counts the forms kept (and, while it is made, the file's whole size).
    const Opened kept = write("kept", repetitive(250000, 'k'));
    const std::optional<GzipForms::Form> form = ready(forms, kept);
    ASSERT_TRUE(form.has_value());
    EXPECT_FALSE(ready(forms, write("over", repetitive(limits.budgetBytes - form->size + 1, 'o'))));
    EXPECT_TRUE(ready(forms, write("fits", repetitive(limits.budgetBytes - form->size, 'f'))));
}

} // namespace
} // namespace flowlens
