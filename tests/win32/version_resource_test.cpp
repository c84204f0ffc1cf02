// The version resource of OrvaneUpdate.exe as Explorer's Details tab reads it: through
// GetFileVersionInfoA and VerQueryValueA, under Wine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/win32_api.h"
#include "tests/win32/windows_path.h"

namespace {

using testing_support::WindowsPath;

// SetUp reads the whole version resource of the built program into block_ before each test, and
// the tests look up parts of it with VerQueryValueA. Those lookups return pointers into block_, so
// it must keep its size while a result is being read.
class VersionResource : public testing::Test {
protected:
    void SetUp() override {
        const std::string exe = WindowsPath(ORVANE_UPDATE_EXE);
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeA(exe.c_str(), &ignored);
        // A size of 0 is how the call reports failure, so the test stops here and names the path
        // it tried instead of querying an empty block.
        ASSERT_GT(size, 0u) << exe << " carries no version resource";
        block_.resize(size);
        ASSERT_TRUE(GetFileVersionInfoA(exe.c_str(), 0, size, block_.data()));
    }

    // The string of this name in the block of US English, Unicode; "<none>" when it is missing.
    std::string Text(const char* name) {
        // The key joins the language 0409 and the code page 04B0, both in hexadecimal; 04B0 is
        // 1200, so this is the pair that the Translation test expects.
        const std::string key = std::string("\\StringFileInfo\\040904B0\\") + name;
        char* value = nullptr;
        UINT length = 0;
        if (!VerQueryValueA(block_.data(), key.c_str(), reinterpret_cast<void**>(&value),
                            &length) ||
            value == nullptr) {
            return "<none>";
        }
        // The length counts the terminating zero when there is one.
        std::string text(value, length);
        while (!text.empty() && text.back() == '\0') text.pop_back();
        return text;
    }

    std::vector<char> block_;
};

TEST_F(VersionResource, NamesTheProductTheFileAndTheBuildsVersion) {
    const struct {
        const char* name;
        std::string expected;
    } rows[] = {
        {"ProductName", "OrvaneUpdate"},
        {"FileDescription", "Orvane detector update"},
        {"OriginalFilename", "OrvaneUpdate.exe"},
        {"InternalName", "OrvaneUpdate"},
        {"CompanyName", "Orvane"},
        {"FileVersion", ORVANE_VERSION},
        {"ProductVersion", ORVANE_VERSION},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Text(row.name), row.expected);
    }
}

TEST_F(VersionResource, FixedPartIsAnApplicationOfTheBuildsVersion) {
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(block_.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    ASSERT_NE(fixed, nullptr);
    // Checked before the fields are read, since a shorter value would be read past its end.
    ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
    EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
    // Only the flag bits set in the mask are valid, so the others are left out of the comparison.
    EXPECT_EQ(fixed->dwFileFlags & fixed->dwFileFlagsMask, 0u) << "no debug, pre-release flags";
    // FILEVERSION major,minor,patch,0 as the text says it.
    const std::string text = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                             std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                             std::to_string(HIWORD(fixed->dwFileVersionLS));
    // Each DWORD packs two numbers: MS 0x00020007 with LS 0x00010000 gives "2.7.1". The conversion
    // yields no leading zeros, so the version text must have none either.
    EXPECT_EQ(text, ORVANE_VERSION);
    EXPECT_EQ(LOWORD(fixed->dwFileVersionLS), 0);
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
}

TEST_F(VersionResource, TranslationIsUsEnglishUnicode) {
    WORD* pair = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(block_.data(), "\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&pair), &length));
    // One pair is two WORDs, 4 bytes; a second translation would make it 8 and fail here.
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(pair[0], 0x0409);
    EXPECT_EQ(pair[1], 1200);
}

}  // namespace
