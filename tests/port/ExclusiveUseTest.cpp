#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "ChildProcess.h"
#include "PortHost.h"
#include "support/Pty.h"

namespace {

using porttest::As;
using porttest::PortHost;
using porttest::RunInChild;
using testsupport::Pty;

enum ChildResult { openComm = 10, openFailedWithAccessText, opened, otherError };

// The child's verdict on opening the device with the port component.
int OpenWithComponent(const std::string& path) {
    try {
        PortHost host(path);
        return opened;
    } catch (const port::EOpenComm&) {
        return openComm;
    } catch (const port::EOpenFailed& error) {
        const std::string text = error.what();
        const bool explains = text.find(path) != std::string::npos &&
                              text.find("read and write access") != std::string::npos &&
                              text.find("dialout") != std::string::npos;
        return explains ? openFailedWithAccessText : otherError;
    } catch (...) {
        return otherError;
    }
}

void ExpectStillServes(PortHost& first, const Pty& pty) {
    pty.Write("still here");
    ASSERT_TRUE(first.PumpUntil([&] { return first.AllRead() == "still here"; }));
    first.port.TransmitString("back");
    EXPECT_EQ(pty.Read(4), "back");
}

TEST(ExclusiveUse, ASecondOpenOfTheSameDeviceFailsAndTheFirstUserCarriesOn) {
    Pty pty;
    PortHost first(pty.path());
    PortHost second(pty.path(), false);
    EXPECT_THROW(second.port.SetOpen(true), port::EOpenComm);
    EXPECT_FALSE(second.port.Open());
    ExpectStillServes(first, pty);
}

TEST(ExclusiveUse, AnotherProcessHoldingTheLockMakesTheOpenFail) {
    Pty pty;
    // The child takes only the advisory lock, as other serial programs do, and waits.
    porttest::DeviceHolder holder(pty.path());
    ASSERT_TRUE(holder.Holding());
    PortHost host(pty.path(), false);
    EXPECT_THROW(host.port.SetOpen(true), port::EOpenComm);
    holder.Release();
    host.port.SetOpen(true);
    EXPECT_TRUE(host.port.Open());
}

TEST(ExclusiveUse, AnUnprivilegedProgramCannotOpenTheDeviceWhileThePortHoldsIt) {
    Pty pty;
    // Let every user reach the device, so exclusive use is what stops them.
    ASSERT_EQ(::chmod(pty.path().c_str(), 0666), 0);
    const std::string path = pty.path();
    const auto rawOpen = [&] {
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        return fd >= 0 ? 0 : errno;
    };
    {
        PortHost host(path);
        EXPECT_EQ(RunInChild(rawOpen, As::Unprivileged), EBUSY);
        EXPECT_EQ(RunInChild([&] { return OpenWithComponent(path); }, As::Unprivileged), openComm);
        ExpectStillServes(host, pty);
    }
    // Closing gives the device back.
    EXPECT_EQ(RunInChild(rawOpen, As::Unprivileged), 0);
    EXPECT_EQ(RunInChild([&] { return OpenWithComponent(path); }, As::Unprivileged), opened);
}

TEST(ExclusiveUse, ADeviceAnotherProgramMarkedExclusiveIsRefusedEvenToRoot) {
    Pty pty;
    const int other = ::open(pty.path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::ioctl(other, TIOCEXCL), 0);
    PortHost host(pty.path(), false);
    EXPECT_THROW(host.port.SetOpen(true), port::EOpenComm);
    ASSERT_EQ(::ioctl(other, TIOCNXCL), 0);
    host.port.SetOpen(true);
    EXPECT_TRUE(host.port.Open());
    ::close(other);
}

TEST(ExclusiveUse, ClosingClearsTheExclusiveMark) {
    Pty pty;
    const int observer = ::open(pty.path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(observer, 0);
    int marked = -1;
    {
        PortHost host(pty.path());
        ASSERT_EQ(::ioctl(observer, TIOCGEXCL, &marked), 0);
        EXPECT_EQ(marked, 1);
    }
    ASSERT_EQ(::ioctl(observer, TIOCGEXCL, &marked), 0);
    EXPECT_EQ(marked, 0);
    ::close(observer);
}

TEST(Permission, DeniedAccessIsNotEOpenCommAndTellsWhatTheUserNeeds) {
    Pty pty;
    // No one but root may open it, not even its owner.
    ASSERT_EQ(::chmod(pty.path().c_str(), 0), 0);
    const std::string path = pty.path();
    EXPECT_EQ(RunInChild([&] { return OpenWithComponent(path); }, As::Unprivileged),
              openFailedWithAccessText);
}

TEST(Permission, AMemberOfTheDevicesGroupNeedsNoRoot) {
    if (const auto reason = porttest::StrangerUnavailable()) {
        GTEST_SKIP() << *reason;
    }
    Pty pty;
    const group* dialout = ::getgrnam("dialout");
    ASSERT_NE(dialout, nullptr) << "no dialout group on this system";
    const gid_t group = dialout->gr_gid;
    const std::string path = pty.path();
    // The device as a system gives it: root's, the group may read and write. The pty's own
    // group may have no id in a user namespace, so it is taken first to be given away.
    const auto asTheSystemGivesIt = [&] {
        const bool given = ::chown(path.c_str(), 0, 0) == 0 &&
                           ::chown(path.c_str(), 0, group) == 0 && ::chmod(path.c_str(), 0660) == 0;
        return given ? 0 : 1;
    };
    const auto open = [&] { return OpenWithComponent(path); };
    EXPECT_EQ(RunInChild(open, As::Stranger, {group}, asTheSystemGivesIt), opened);
    // And without the group, the same user is refused with the explanation.
    EXPECT_EQ(RunInChild(open, As::Stranger, {}, asTheSystemGivesIt), openFailedWithAccessText);
}

}  // namespace
