// Where a record may go: a regular file, old or new, and nothing that could hold the run or
// swallow the record.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "posix/RecordFile.h"
#include "support/TempFolder.h"

namespace {

// A file that cannot be opened reads as empty, which none of the texts expected here is.
std::string Content(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class RecordFileTest : public testing::Test {
  protected:
    // GoogleTest builds a new fixture object for each test, so each one constructs its own folder.
    testsupport::TempFolder folder{"morvik-record-file"};
    // Joins the text without tidying it, so a spelling such as sub/../new.log reaches the code
    // under test as written.
    std::string In(const char* name) const { return folder.Path() + "/" + name; }
};

TEST_F(RecordFileTest, AnExistingFileIsAppendedToAndANewOneCreated) {
    const std::string old = In("old.log");
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // it is opened again.
    std::ofstream(old) << "kept\n";
    const std::string linked = In("link.log");
    ASSERT_EQ(::symlink(old.c_str(), linked.c_str()), 0);
    // The old file comes up twice, by its own name and through the link, and so gains two lines;
    // the link must be followed, not replaced.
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
    // Nobody reads this one: a plain blocking open for writing would wait here until a reader
    // came.
    const std::string fifo = In("fifo");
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
    // Has to exist before the loop runs: the old.log/run.log case needs a file where a folder
    // should be. The table above holds only paths and does not touch the disk.
    std::ofstream(In("old.log")) << "a file, not a folder\n";
    for (const Case& c : cases) {
        const os::RecordFile file = os::OpenRecordFile(c.path);
        EXPECT_FALSE(file.fd.Valid()) << c.path;
        EXPECT_EQ(file.problem, c.problem) << c.path;
    }
    ::close(reader);
    // The refusal must not have created the missing folder and the file in it.
    EXPECT_FALSE(std::ifstream(In("missing/run.log")).good());
}

TEST_F(RecordFileTest, NoLinkLeadsARecordOntoADeviceOrIntoProc) {
    // The link has an ordinary name in an ordinary folder; only its target shows that a record
    // would be swallowed.
    const std::string toDevice = In("null.log");
    ASSERT_EQ(::symlink("/dev/null", toDevice.c_str()), 0);
    const std::string toStdout = In("stdout.log");
    ASSERT_EQ(::symlink("/dev/stdout", toStdout.c_str()), 0);
    struct Case {
        std::string path;
        std::string problem;
    };
    // On Linux /dev/stdout and /dev/fd are themselves links into /proc/self/fd, so stdout.log gets
    // there by a chain of links. /proc/self/comm reports itself as a regular file, so a check of
    // the file type alone would let it through.
    const Case cases[] = {
        {toDevice, "it is not a regular file"},
        {toStdout, "it leads into /proc, not to a file"},
        {"/dev/stdout", "it leads into /proc, not to a file"},
        {"/dev/fd/2", "it leads into /proc, not to a file"},
        {"/proc/self/comm", "it leads into /proc, not to a file"},
    };
    for (const Case& c : cases) {
        // Both ways of writing must refuse at once, though a replaced record is written only at
        // the end.
        for (const auto writing : {os::RecordWriting::appended, os::RecordWriting::replaced}) {
            const os::RecordFile file = os::OpenRecordFile(c.path, writing);
            EXPECT_FALSE(file.fd.Valid()) << c.path;
            EXPECT_EQ(file.problem, c.problem) << c.path;
        }
    }
}

// Root writes into a folder whatever its mode: for root the folder is on a read-only mount, in
// a mount namespace of a child's own.
TEST_F(RecordFileTest, AReportWhoseFolderCannotTakeANewFileIsRefused) {
    const std::string locked = In("locked");
    ASSERT_EQ(::mkdir(locked.c_str(), 0700), 0);
    std::ofstream(locked + "/old.xml") << "<old/>\n";
    // Gives one line per attempt in a fixed order: replacing the old file, replacing the new one,
    // appending to the old one, appending to the new one. The expected text below relies on that
    // order.
    const auto problems = [&] {
        std::string text;
        for (const auto writing : {os::RecordWriting::replaced, os::RecordWriting::appended}) {
            for (const char* name : {"/old.xml", "/new.xml"}) {
                text += os::OpenRecordFile(locked + name, writing).problem + "\n";
            }
        }
        return text;
    };
    std::string seen;
    if (::geteuid() != 0) {
        // Without the write bit no entry can be added to the folder. The mode is put back after
        // the attempts so that the folder can be changed again.
        ASSERT_EQ(::chmod(locked.c_str(), 0500), 0);
        seen = problems();
        ::chmod(locked.c_str(), 0700);
    } else {
        // The child has its own copy of memory, so its findings come back through a pipe.
        int pipe[2];
        ASSERT_EQ(::pipe(pipe), 0);
        const pid_t child = ::fork();
        // The child leaves by _exit, so it neither runs the remaining tests nor destroys its copy
        // of the fixture, whose folder the parent still uses.
        if (child == 0) {
            ::close(pipe[0]);
            // The order matters: a mount namespace of its own, then private propagation so that
            // nothing reaches the parent's mounts, then the folder bound onto itself to make it a
            // mount point, and last the remount, since a bind mount takes the read-only flag only
            // that way.
            const bool readOnly =
                ::unshare(CLONE_NEWNS) == 0 &&
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                ::mount(locked.c_str(), locked.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
                ::mount(nullptr, locked.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                        nullptr) == 0;
            // If the mounts cannot be set up, this text is sent instead and fails the comparison
            // below with a readable cause.
            const std::string text = readOnly ? problems() : "no read-only mount\n";
            const ssize_t written = ::write(pipe[1], text.data(), text.size());
            ::_exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
        }
        ::close(pipe[1]);
        char buffer[1024];
        // Ends when the child exits: the parent has closed its own writing end, without which read
        // would never report the end.
        for (ssize_t got; (got = ::read(pipe[0], buffer, sizeof buffer)) > 0;) {
            seen.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(pipe[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
    }
    const std::string because = ::geteuid() != 0 ? "Permission denied" : "Read-only file system";
    const std::string refused = "its folder " + locked + " cannot take a new file: " + because;
    // Appending to the old file needs only the file (which a read-only mount keeps from
    // being written too); a new one needs the folder.
    const std::string appendToOld = ::geteuid() != 0 ? "" : because;
    // Replacing fails for the old and the new file alike, because the new content needs a place in
    // the folder. Appending to a new file fails with the bare system error. Appending to the old
    // one goes through for an ordinary user and fails for root on the read-only mount.
    EXPECT_EQ(seen, refused + "\n" + refused + "\n" + appendToOld + "\n" + because + "\n");
    EXPECT_EQ(Content(locked + "/old.xml"), "<old/>\n");
}

TEST_F(RecordFileTest, OneFileForTwoRecordsIsRefusedHoweverItIsSpelt) {
    const std::string old = In("old.log");
    std::ofstream(old) << "kept\n";
    const std::string linked = In("link.log");
    // A relative target is resolved from the folder of the link, not from the current directory.
    ASSERT_EQ(::symlink("old.log", linked.c_str()), 0);
    const std::string hard = In("hard.log");
    // A hard link has a path of its own that resolves to nothing else; only the identity of the
    // file shows that both names are one.
    ASSERT_EQ(::link(old.c_str(), hard.c_str()), 0);
    ASSERT_EQ(::mkdir(In("sub").c_str(), 0700), 0);
    // In the last pair neither file exists yet, so there is no file identity to compare: the
    // folders have to be resolved and the names compared. sub must exist for sub/.. to lead
    // anywhere.
    const std::pair<std::string, std::string> pairs[] = {
        {old, old},  {old, folder.Path() + "/./old.log"},   {linked, old},
        {hard, old}, {In("new.log"), In("sub/../new.log")},
    };
    for (const auto& [capture, report] : pairs) {
        const os::Record records[] = {
            {"capture file", capture, os::RecordWriting::appended},
            {"report", report, os::RecordWriting::replaced},
        };
        const os::OpenedRecords opened = os::OpenRecords(records);
        EXPECT_EQ(opened.problem, "The capture file " + capture + " and the report " + report +
                                      " are one file: each record needs a file of its own");
        EXPECT_TRUE(opened.fds.empty());
    }
    // The clash must be found before anything is created, although the capture file alone could
    // have been opened.
    EXPECT_FALSE(std::ifstream(In("new.log")).good());
    EXPECT_EQ(Content(old), "kept\n");

    const os::Record apart[] = {
        {"capture file", In("run.log"), os::RecordWriting::appended},
        {"report", "", os::RecordWriting::replaced},
        {"report", In("run.xml"), os::RecordWriting::replaced},
    };
    const os::OpenedRecords opened = os::OpenRecords(apart);
    EXPECT_EQ(opened.problem, "");
    // One descriptor for each record, in the order given: a record not opened now keeps its place
    // with an invalid descriptor, so the positions still match.
    ASSERT_EQ(opened.fds.size(), 3U);
    EXPECT_TRUE(opened.fds[0].Valid());
    EXPECT_FALSE(opened.fds[1].Valid());
    EXPECT_FALSE(opened.fds[2].Valid());
    EXPECT_FALSE(std::ifstream(In("run.xml")).good());  // a report is written only at the end
}

}  // namespace
