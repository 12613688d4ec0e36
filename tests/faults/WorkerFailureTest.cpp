// An exception out of the port's worker loop ends no program. Here the worker runs out of
// memory (every allocation on it fails while the test says so): the device counts as lost,
// standard error names it, the host hears of it at its next operation, and the port closes.
// A program of its own, since it replaces operator new.

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "PortHost.h"
#include "support/Pty.h"
#include "support/StderrCapture.h"

namespace {

std::atomic<bool> workerOutOfMemory{false};

bool OnTheWorker() {
    char name[16] = {};
    return ::pthread_getname_np(::pthread_self(), name, sizeof name) == 0 &&
           std::strcmp(name, port::TApdComPort::WorkerName) == 0;
}

}  // namespace

void* operator new(std::size_t size) {
    if (workerOutOfMemory.load(std::memory_order_relaxed) && OnTheWorker()) {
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

TEST(WorkerFailure, LosesTheDeviceInsteadOfEndingTheProgram) {
    testsupport::Pty pty;
    porttest::PortHost host(pty.path());
    testsupport::StderrCapture said;
    workerOutOfMemory = true;
    // Received events fill the worker's queue until it needs another block of memory.
    pty.Write(std::string(8192, 'x'));
    const bool failed = said.WaitFor("in the port's worker; the device counts as lost");
    workerOutOfMemory = false;
    ASSERT_TRUE(failed) << said.Text();
    EXPECT_NE(said.Text().find("Morvik: " + pty.path() +
                               " (COM1): std::bad_alloc in the port's "
                               "worker; the device counts as lost\n"),
              std::string::npos)
        << said.Text();
    EXPECT_THROW(host.port.TransmitString("AT"), port::EDeviceGone);
    EXPECT_TRUE(host.port.Open());  // until the user closes it, as for a pulled cable
    host.port.SetOpen(false);
    EXPECT_FALSE(host.port.Open());
}

}  // namespace
