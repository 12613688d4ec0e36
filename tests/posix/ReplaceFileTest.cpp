// A file replaced in one step: a write that fails leaves the old file as it was, no temporary
// beside it, and says why it failed.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "posix/ReplaceFile.h"
#include "support/FileSizeLimit.h"
#include "support/TempFolder.h"

namespace {

std::string Content(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ReplaceFile, TheNewContentReplacesTheOldWhole) {
    const testsupport::TempFolder folder("morvik-replace");
    const std::string path = folder.Path() + "/report.xml";
    std::ofstream(path) << "old and longer\n";
    EXPECT_EQ(os::ReplaceFile(path, "new\n"), "");
    EXPECT_EQ(Content(path), "new\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 1);
}

TEST(ReplaceFile, AWriteCutShortSaysWhyAndLeavesTheOldFile) {
    const testsupport::TempFolder folder("morvik-replace");
    const std::string path = folder.Path() + "/report.xml";
    std::ofstream(path) << "old\n";
    std::string problem;
    {
        // The first write takes 10 bytes, the next fails.
        const testsupport::FileSizeLimit limit(10);
        ASSERT_TRUE(limit.Set());
        problem = os::ReplaceFile(path, std::string(100, 'x'));
    }
    EXPECT_EQ(problem, "cannot write: File too large");
    EXPECT_EQ(Content(path), "old\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 1);
}

}  // namespace
