// The watch says when an adapter's node or its /dev/serial links come or go, and only then.

#include <gtest/gtest.h>
#include <poll.h>

#include <filesystem>
#include <fstream>

#include "devices/DeviceWatch.h"
#include "support/FakeMachine.h"

namespace {

bool Readable(int fd, int timeoutMs) {
    pollfd watched{fd, POLLIN, 0};
    return ::poll(&watched, 1, timeoutMs) == 1;
}

}  // namespace

TEST(DeviceWatch, SeesAdaptersComeAndGoIncludingTheFirstLinksFolder) {
    testsupport::FakeMachine machine;
    std::filesystem::create_directories(machine.Root() + "/dev");
    devices::DeviceWatch watch(machine.Root());
    ASSERT_GE(watch.Descriptor(), 0);
    EXPECT_FALSE(Readable(watch.Descriptor(), 0));
    EXPECT_FALSE(watch.ReadEvents());

    // The first adapter brings /dev/serial with it.
    std::ofstream(machine.Dev("ttyUSB0")).put('\n');
    std::filesystem::create_directories(machine.Root() + "/dev/serial/by-id");
    ASSERT_TRUE(Readable(watch.Descriptor(), 5000));
    EXPECT_TRUE(watch.ReadEvents());
    EXPECT_FALSE(Readable(watch.Descriptor(), 0));

    // Its link, made later by udev, is seen in the folder that did not exist at the start.
    std::filesystem::create_symlink("../../ttyUSB0", machine.ById("usb-X-if00-port0"));
    ASSERT_TRUE(Readable(watch.Descriptor(), 5000));
    EXPECT_TRUE(watch.ReadEvents());

    std::filesystem::remove(machine.ById("usb-X-if00-port0"));
    ASSERT_TRUE(Readable(watch.Descriptor(), 5000));
    EXPECT_TRUE(watch.ReadEvents());
    EXPECT_FALSE(watch.ReadEvents());
}
