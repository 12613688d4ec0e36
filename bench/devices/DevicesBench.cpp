// How long finding the serial ports takes.
//
// 1. This machine: FindSerialPorts over /sys/class/tty against libudev doing the same work
//    (enumerate the tty subsystem, and for each device its node, its links, its USB parent's
//    ids and strings), both in this process, alternately. libudev is loaded at run time
//    (libudev1 is on every Debian system; its headers need not be), so the program has no link
//    to it.
// 2. A fake machine with 64 FT232R adapters besides the 67 virtual ttys every machine lists:
//    FindSerialPorts against the same tree's bare listing (readdir of /sys/class/tty and a
//    readlink of each entry), the least any discovery has to do.
// 3. A look at the devices as the dialog makes it (ComPorts::Refresh: lock the number file, look
//    at the devices, read the file again, hand out numbers) on a fake machine with four
//    adapters whose numbers are kept, so that nothing changes and nothing is written, against
//    the same look followed by writing the file, as every look once did.
//
// Prints medians of 21 rounds and the ratios.

#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "devices/ComNumberFile.h"
#include "devices/ComPorts.h"
#include "devices/SerialPorts.h"
#include "support/FakeMachine.h"
#include "support/TempFolder.h"

namespace {

using Clock = std::chrono::steady_clock;

double MedianMs(const std::function<std::size_t()>& work, std::size_t& found) {
    std::vector<double> times;
    for (int round = 0; round < 21; ++round) {
        const auto start = Clock::now();
        found = work();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::nth_element(times.begin(), times.begin() + 10, times.end());
    return times[10];
}

// The few libudev calls used, by name.
struct Udev {
    void* library = dlopen("libudev.so.1", RTLD_NOW);
    template <typename Function>
    Function* Get(const char* name) const {
        return library == nullptr ? nullptr : reinterpret_cast<Function*>(dlsym(library, name));
    }
    void* (*New)() = Get<void*()>("udev_new");
    void* (*Unref)(void*) = Get<void*(void*)>("udev_unref");
    void* (*EnumerateNew)(void*) = Get<void*(void*)>("udev_enumerate_new");
    int (*MatchSubsystem)(void*, const char*) =
        Get<int(void*, const char*)>("udev_enumerate_add_match_subsystem");
    int (*Scan)(void*) = Get<int(void*)>("udev_enumerate_scan_devices");
    void* (*First)(void*) = Get<void*(void*)>("udev_enumerate_get_list_entry");
    void* (*EnumerateUnref)(void*) = Get<void*(void*)>("udev_enumerate_unref");
    void* (*Next)(void*) = Get<void*(void*)>("udev_list_entry_get_next");
    const char* (*Name)(void*) = Get<const char*(void*)>("udev_list_entry_get_name");
    void* (*FromSyspath)(void*, const char*) =
        Get<void*(void*, const char*)>("udev_device_new_from_syspath");
    const char* (*Devnode)(void*) = Get<const char*(void*)>("udev_device_get_devnode");
    void* (*Parent)(void*, const char*, const char*) = Get<void*(void*, const char*, const char*)>(
        "udev_device_get_parent_with_subsystem_devtype");
    const char* (*Attribute)(void*, const char*) =
        Get<const char*(void*, const char*)>("udev_device_get_sysattr_value");
    const char* (*Property)(void*, const char*) =
        Get<const char*(void*, const char*)>("udev_device_get_property_value");
    void* (*DeviceUnref)(void*) = Get<void*(void*)>("udev_device_unref");

    bool Usable() const { return library != nullptr && DeviceUnref != nullptr; }

    std::size_t FindSerialPorts() const {
        void* udev = New();
        void* enumerate = EnumerateNew(udev);
        MatchSubsystem(enumerate, "tty");
        Scan(enumerate);
        std::size_t found = 0;
        for (void* entry = First(enumerate); entry != nullptr; entry = Next(entry)) {
            void* device = FromSyspath(udev, Name(entry));
            if (device == nullptr) {
                continue;
            }
            (void)Devnode(device);
            (void)Property(device, "DEVLINKS");
            (void)Attribute(device, "type");
            if (void* usb = Parent(device, "usb", "usb")) {
                for (const char* name :
                     {"idVendor", "idProduct", "manufacturer", "product", "serial"}) {
                    (void)Attribute(usb, name);
                }
                ++found;
            }
            DeviceUnref(device);
        }
        EnumerateUnref(enumerate);
        Unref(udev);
        return found;
    }
};

std::size_t BareListing(const std::string& root) {
    const std::string folder = root + "/sys/class/tty";
    DIR* listing = opendir(folder.c_str());
    std::size_t count = 0;
    char target[4096];
    while (dirent* entry = listing != nullptr ? readdir(listing) : nullptr) {
        const std::string path = folder + "/" + entry->d_name;
        count += ::readlink(path.c_str(), target, sizeof target) > 0 ? 1 : 0;
    }
    if (listing != nullptr) {
        closedir(listing);
    }
    return count;
}

}  // namespace

int main() {
    std::size_t ours = 0;
    std::size_t theirs = 0;
    const Udev udev;
    std::printf("This machine (%zu entries in /sys/class/tty):\n", BareListing(""));
    const double direct = MedianMs([] { return devices::FindSerialPorts("").size(); }, ours);
    if (udev.Usable()) {
        const double library = MedianMs([&] { return udev.FindSerialPorts(); }, theirs);
        std::printf("  sysfs read directly  %8.3f ms  (%zu serial ports)\n", direct, ours);
        std::printf("  libudev              %8.3f ms\n", library);
        std::printf("  ratio direct/libudev %8.3f\n", direct / library);
    } else {
        std::printf("  sysfs read directly  %8.3f ms  (%zu serial ports); libudev.so.1 not found\n",
                    direct, ours);
    }

    testsupport::FakeMachine machine;
    for (int n = 0; n < 64; ++n) {
        machine.Plug(testsupport::Ft232r(n, testsupport::Numbered("S", n)));
    }
    std::size_t listed = 0;
    const double bare = MedianMs([&] { return BareListing(machine.Root()); }, listed);
    const double found =
        MedianMs([&] { return devices::FindSerialPorts(machine.Root()).size(); }, ours);
    std::printf("Fake machine, 64 FT232R adapters among %zu ttys:\n", listed);
    std::printf("  FindSerialPorts      %8.3f ms  (%zu serial ports, %.1f us each)\n", found, ours,
                1000 * found / static_cast<double>(ours));
    std::printf("  bare listing         %8.3f ms\n", bare);
    std::printf("  ratio                %8.1f\n", found / bare);

    testsupport::FakeMachine four;
    for (int n = 0; n < 4; ++n) {
        four.Plug(testsupport::Ft232r(n, testsupport::Numbered("S", n)));
    }
    const testsupport::TempFolder config;
    const std::string file = config.Path() + "/com-numbers";
    devices::ComPorts ports({four.Root(), file, {}});
    std::int64_t now = 1000;
    ports.Refresh(now);  // the run's first look writes the numbers
    std::size_t none = 0;
    const double look = MedianMs(
        [&] {
            ports.Refresh(++now);
            return std::size_t{0};
        },
        none);
    const double lookAndWrite = MedianMs(
        [&] {
            ports.Refresh(++now);
            (void)devices::SaveNumbers(file, devices::LoadNumbers(file).numbers);
            return std::size_t{0};
        },
        none);
    std::printf("A look at the devices, fake machine with 4 adapters whose numbers are kept:\n");
    std::printf("  look, nothing written%8.3f ms\n", look);
    std::printf("  look, file written   %8.3f ms\n", lookAndWrite);
    std::printf("  ratio                %8.3f\n", look / lookAndWrite);
    return 0;
}
