// Where a record may go: a regular file, old or new, and nothing that could hold the run or
// swallow the record.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "posix/RecordFile.h"
#include "support/TempFolder.h"

namespace {

// Reads through the stream buffer, so whitespace and newlines are kept. A file that cannot be
// opened gives an empty string.
std::string Content(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class RecordFileTest : public testing::Test {
  protected:
    testsupport::TempFolder folder{"morvik-record-file"};
    std::string In(const char* name) const { return folder.Path() + "/" + name; }
};

TEST_F(RecordFileTest, AnExistingFileIsAppendedToAndANewOneCreated) {
    const std::string old = In("old.log");
    // The temporary stream closes at the end of the statement, so the line is on disk before the
    // file is opened again.
    std::ofstream(old) << "kept\n";
    const std::string linked = In("link.log");
    ASSERT_EQ(::symlink(old.c_str(), linked.c_str()), 0);
    // The old file is opened twice, directly and through the symlink, and so ends up with two
    // added lines.
    for (const std::string& path : {old, linked, In("new.log")}) {
        os::RecordFile file = os::OpenRecordFile(path);
        ASSERT_TRUE(file.fd.Valid()) << path << ": " << file.problem;
        EXPECT_EQ(file.problem, "");
        ASSERT_EQ(::write(file.fd.Get(), "more\n", 5), 5);
        // Blocking again, so that a write is never cut short by EAGAIN.
        EXPECT_EQ(::fcntl(file.fd.Get(), F_GETFL) & O_NONBLOCK, 0);
    }
    EXPECT_EQ(Content(old), "kept\nmore\nmore\n");
    EXPECT_EQ(Content(In("new.log")), "more\n");
}

TEST_F(RecordFileTest, AnythingButARegularFileIsRefusedWithoutWaiting) {
    const std::string fifo = In("fifo");
    // A plain open of a FIFO for writing waits until a reader comes, so an implementation that
    // opened it that way would hang here instead of failing.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string heldFifo = In("held-fifo");
    ASSERT_EQ(::mkfifo(heldFifo.c_str(), 0600), 0);
    // A reader that never reads: opening it for writing would succeed and then block.
    const int reader = ::open(heldFifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    struct Case {
        std::string path;
        std::string problem;
    };
    const Case cases[] = {
        {fifo, "it is not a regular file"},
        {heldFifo, "it is not a regular file"},
        {"/dev/null", "it is not a regular file"},
        {folder.Path(), "it is not a regular file"},
        {In("missing/run.log"), "the folder " + In("missing") + " does not exist"},
        {In("old.log/run.log"), In("old.log") + " is not a folder"},
        {"", "it has no name"},
    };
    // The table above holds just paths; the file has to exist before the loop, or its case would
    // meet a missing folder instead of one that is a file.
    std::ofstream(In("old.log")) << "a file, not a folder\n";
    for (const Case& c : cases) {
        const os::RecordFile file = os::OpenRecordFile(c.path);
        EXPECT_FALSE(file.fd.Valid()) << c.path;
        EXPECT_EQ(file.problem, c.problem) << c.path;
    }
    ::close(reader);
    // The refusal must not have created the folder or the file on the way.
    EXPECT_FALSE(std::ifstream(In("missing/run.log")).good());
}

TEST_F(RecordFileTest, AFolderThatCannotBeWrittenSaysSo) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root writes into any folder";
    }
    const std::string locked = In("locked");
    // Mode 0500 lets the owner list and enter the folder but not create a file in it, so the open
    // fails with EACCES, whose system text is the expected problem.
    ASSERT_EQ(::mkdir(locked.c_str(), 0500), 0);
    const os::RecordFile file = os::OpenRecordFile(locked + "/run.log");
    EXPECT_FALSE(file.fd.Valid());
    EXPECT_EQ(file.problem, "Permission denied");
    ::chmod(locked.c_str(), 0700);
}

}  // namespace
