// An exception out of the port's worker loop ends no program. Here the worker runs out of
// memory (every allocation on it fails while the test says so, for a moment or for longer
// than the pause the worker takes before it tries again): the device counts as lost, the host
// hears of it at its next operation and through its status callback, and the port closes and
// opens again as before. A program of its own, since it replaces operator new.

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>

#include "FaultFixture.h"
#include "PortHost.h"
#include "support/Pty.h"

namespace {

std::atomic<bool> workerOutOfMemory{false};
thread_local bool inHostCallback = false;  // the host's own code, not the worker's

bool OnTheWorker() {
    char name[16] = {};
    return ::pthread_getname_np(::pthread_self(), name, sizeof name) == 0 &&
           std::strcmp(name, port::TApdComPort::WorkerName) == 0;
}

}  // namespace

void* operator new(std::size_t size) {
    if (workerOutOfMemory.load(std::memory_order_relaxed) && !inHostCallback && OnTheWorker()) {
        throw std::bad_alloc();
    }
    if (void* block = std::malloc(size == 0 ? 1 : size)) {
        return block;
    }
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}

namespace {

using namespace std::chrono_literals;

bool SaysGone(porttest::PortHost& host) {
    try {
        host.port.TransmitString("");
        return false;
    } catch (const port::EDeviceGone&) {
        return true;
    }
}

std::size_t IndexOf(const std::vector<port::PortStatus>& told, port::PortStatus::Kind kind) {
    for (std::size_t i = 0; i < told.size(); ++i) {
        if (told[i].kind == kind) {
            return i;
        }
    }
    return told.size();
}

TEST(WorkerFailure, LosesTheDeviceInsteadOfEndingTheProgramAndOpensAgain) {
    // Beyond the device counting as lost: none, and six times the worker's pause.
    for (const auto longer : {0ms, 300ms}) {
        SCOPED_TRACE(longer.count());
        testsupport::Pty pty;
        porttest::StatusRecord said;
        porttest::PortHost host(pty.path(), false);
        host.port.SetStatus([&said](const port::PortStatus& status) {
            inHostCallback = true;
            said.Add(status);
            inHostCallback = false;
        });
        host.port.SetOpen(true);
        workerOutOfMemory = true;
        // Received events fill the worker's queue until it needs another block of memory.
        pty.Write(std::string(8192, 'x'));
        const bool failed = faulttest::Eventually([&] { return SaysGone(host); });
        std::this_thread::sleep_for(longer);
        workerOutOfMemory = false;
        ASSERT_TRUE(failed);

        const std::string failure = pty.path() +
                                    " (COM1): std::bad_alloc in the port's worker; the device "
                                    "counts as lost\n";
        ASSERT_TRUE(said.WaitFor(failure)) << said.Text();
        ASSERT_TRUE(said.WaitFor(" is gone; waiting for it to come back")) << said.Text();
        EXPECT_EQ(said.Count(failure), 1u) << said.Text();
        const auto told = said.Told();
        EXPECT_LT(IndexOf(told, port::PortStatus::Kind::problem),
                  IndexOf(told, port::PortStatus::Kind::lost))
            << said.Text();
        EXPECT_THROW(host.port.TransmitString("AT"), port::EDeviceGone);
        EXPECT_TRUE(host.port.Open());  // until the user closes it, as for a pulled cable
        host.port.SetOpen(false);
        EXPECT_FALSE(host.port.Open());

        host.events.clear();
        host.port.SetOpen(true);
        host.port.FlushReceive();  // what the terminal kept of the flood
        host.port.TransmitString("AT");
        EXPECT_EQ(pty.Read(2), "AT");
        pty.Write("OK");
        EXPECT_TRUE(host.PumpUntil([&] { return host.AllRead() == "OK"; })) << host.AllRead();
    }
}

}  // namespace
