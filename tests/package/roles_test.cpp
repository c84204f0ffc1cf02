/*
 * Pins down, with tables of inputs and results, how a name becomes an update mode and how many
 * images a mode stands for.
 */
#include "package/roles.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(UpdateModeFromName, ReadsTheLeadingNumberAsAtoiDoes) {
    struct Case {
        std::string name;
        int32_t mode;
    } cases[] = {
        {"4", 4},
        {" 5", 5},
        {"4a", 4},
        {"x", 0},
        {"", 0},
        {"\t\n3", 3},
        {"+4", 4},
        {"-3", -3},
        {"- 3", 0},
        {"x4", 0},
        {"0005", 5},
        {"3.9", 3},
        {"99999999999", 2147483647},
        {"-99999999999", -2147483647 - 1},
    };
    // Numbers beyond int32_t stop at its limits, and a sign must touch its digits: "-3" gives -3
    // but "- 3" gives 0.
    for (const auto& c : cases) {
        SCOPED_TRACE("'" + c.name + "'");
        EXPECT_EQ(package::UpdateModeFromName(c.name), c.mode);
    }
}

TEST(ImageCountOfMode, GivesTheImagesEachModeSends) {
    EXPECT_EQ(package::ImageCountOfMode(3), 1);
    EXPECT_EQ(package::ImageCountOfMode(4), 2);
    EXPECT_EQ(package::ImageCountOfMode(5), 3);
    for (int32_t other : {-1, 0, 2, 6, 45}) EXPECT_EQ(package::ImageCountOfMode(other), 0);
}

}  // namespace
