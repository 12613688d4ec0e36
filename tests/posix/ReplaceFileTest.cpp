// A file replaced in one step: a write that fails leaves the old file as it was, no temporary
// beside it, and says why it failed.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "posix/ReplaceFile.h"
#include "support/TempFolder.h"

namespace {

std::string Content(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Files of this process may grow to limit bytes while it lives; writes beyond fail with EFBIG.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t limit) {
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit lower = previous_;
        lower.rlim_cur = limit;
        set_ = ::setrlimit(RLIMIT_FSIZE, &lower) == 0;
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool Set() const { return set_; }

  private:
    rlimit previous_{};
    void (*previousHandler_)(int) = SIG_DFL;
    bool set_ = false;
};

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
        const FileSizeLimit limit(10);
        ASSERT_TRUE(limit.Set());
        problem = os::ReplaceFile(path, std::string(100, 'x'));
    }
    EXPECT_EQ(problem, "cannot write: File too large");
    EXPECT_EQ(Content(path), "old\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 1);
}

}  // namespace
