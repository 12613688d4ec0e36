/*
 * Runs one paced stream through the port component and measures it. A second thread writes the
 * stream while the calling thread dispatches events, whose handler collects the bytes. The run
 * ends when all bytes have arrived or none has for kStall; CPU shares and errors are worked out
 * after the writer is joined.
 */
#include "ComponentRun.h"

#include <thread>

#include "BenchHost.h"
#include "BenchPty.h"
#include "PacedWriter.h"
#include "port/ApdComPort.h"

namespace portbench {

using Clock = std::chrono::steady_clock;

std::size_t CountWrong(const std::string& expected, const std::string& got) {
    std::size_t wrong = 0;
    // Compares by position over the common length, so missing bytes at the end are not counted,
    // but one lost earlier shifts the rest: "ABCD" received as "ACD" gives 2.
    for (std::size_t i = 0; i < got.size() && i < expected.size(); ++i) {
        wrong += got[i] != expected[i];
    }
    return wrong;
}

RunResult RunComponent(const std::string& path, int master, const std::string& stream,
                       double rate) {
    port::TApdComPort port;
    port.SetComNumber(1);
    port.SetDevicePath(path);
    port.SetBaud(115200);

    // Declared after the port so that it is destroyed first: its destructor still calls the port.
    BenchHost host(port);
    RunResult result;
    std::string got;
    got.reserve(stream.size());
    Clock::time_point last;
    port.OnTriggerAvail = [&](port::TApdComPort& cp, std::uint16_t count) {
        for (std::uint16_t i = 0; i < count; ++i) {
            got += cp.ReadChar();
        }
        last = Clock::now();
        ++result.events;
    };
    port.OnTriggerData = [&](port::TApdComPort&, std::uint16_t) { ++result.events; };
    port.SetOpen(true);
    port.ArmDataTrigger("STU\r\n", false);

    const double processStart = ProcessCpuSeconds();
    const double hostStart = ThreadCpuSeconds();
    WriterResult written;
    std::thread writer([&] { written = WritePaced(master, stream, rate, kChunk); });
    auto progress = Clock::now();
    std::size_t seen = 0;
    while (got.size() < stream.size() && Clock::now() - progress < kStall) {
        host.DispatchWithin(std::chrono::milliseconds(100));
        if (got.size() != seen) {
            seen = got.size();
            progress = Clock::now();
        }
    }
    // The writer fills in its result as it ends, so nothing of it may be read before this join.
    writer.join();
    result.hostCpu = ThreadCpuSeconds() - hostStart;
    // Everything but the host and the writer is the component's worker.
    result.readerCpu = ProcessCpuSeconds() - processStart - result.hostCpu - written.cpuSeconds;
    port.SetOpen(false);
    result.received = got.size();
    result.wrong = CountWrong(stream, got);
    result.seconds = std::chrono::duration<double>(last - written.started).count();
    result.blocked = written.blocked;
    return result;
}

}  // namespace portbench
