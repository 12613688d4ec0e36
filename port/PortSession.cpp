// Opening and closing, transmitting and the trigger table of TApdComPort.
#include <pthread.h>

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <span>
#include <system_error>

#include "ApdComPortImpl.h"
#include "PortOpeningState.h"
#include "line/Control.h"
#include "posix/ErrorText.h"
#include "posix/NetworkPath.h"

namespace port {

void TApdComPort::Impl::Open() {
    const auto opening = StartOpening();
    while (!opening->Done()) {
        pollfd ready{opening->Descriptor(), opening->Events(), 0};
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(opening->Deadline() - Clock::now());
        const int polled =
            ::poll(&ready, 1, static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60'000)));
        if (polled < 0 && errno != EINTR) {
            throw EOpenComm("Cannot wait for " + owner_.devicePath_ + ": " + os::ErrorText(errno));
        }
        opening->Step(polled > 0 ? ready.revents : 0);
    }
}

std::unique_ptr<PortOpening> TApdComPort::Impl::StartOpening() {
    auto state = std::make_unique<PortOpening::State>(*this);
    if (open_) {
        state->done = true;
        return std::make_unique<PortOpening>(std::move(state));
    }
    state->opened = {owner_.devicePath_, "COM" + std::to_string(comNumber), {}, line, {}};
    if (os::IsNetworkPath(state->opened.path)) {
        state->network.emplace(state->opened, Clock::now() + NetworkOpening::Bound);
    } else {
        Install(state->opened, OpenDevice(state->opened));
        state->done = true;
    }
    return std::make_unique<PortOpening>(std::move(state));
}

void TApdComPort::Impl::Install(OpenedAs opened, std::shared_ptr<Device> device) {
    opened.deviceName = device->Name();
    opened.howToReconnect = device->HowToReconnect();
    LineSettings inForce = line;
    device->InForce(inForce);
    SayRawOnce(opened);
    if (!line.control.rs485.enabled && inForce.control.rs485.enabled) {
        Tell(PortStatus::Kind::problem, opened.deviceName,
             " is in the driver's RS-485 mode, left as found: ",
             line::Rs485Text(inForce.control.rs485));
    }
    std::unique_ptr<os::WakeupFd> wake;
    try {
        wake = std::make_unique<os::WakeupFd>();
    } catch (const std::system_error& error) {
        throw EOpenComm(std::string("No room for another open port: ") +
                        os::ErrorText(error.code().value()));
    }
    {
        auto shared = shared_.Lock();
        shared->device = std::move(device);
        shared->receive.Reset();
        shared->transmit.Clear();
        shared->transmit.TakeFailure();
        shared->lineBreak.Disarm();
        shared->stopping = false;
        shared->gone = false;
        shared->wakePending = false;
        if (!loggingDone_) {
            shared->log = std::make_unique<DispatchLog>(LogSize);
            shared->log->Start();
        }
        shared->opening = {opened.portName, opened.deviceName, opened.path,      inForce.baud,
                           inForce.parity,  inForce.dataBits,  inForce.stopBits, inForce.control};
        openingInForce_ = shared->opening;
        shared->readPromptlyUntil = {};
        if (shared->tap) {
            shared->tap->Opened(shared->opening);
        }
    }
    opened_ = std::move(opened);
    wake_ = std::move(wake);
    open_ = true;
    ++openPeriod_;
    try {
        worker_ = std::thread([this, opened = opened_] { RunWorkerGuarded(opened); });
        ::pthread_setname_np(worker_.native_handle(), WorkerName);
    } catch (const std::system_error& error) {
        {
            auto shared = shared_.Lock();
            shared->device.reset();
            shared->log.reset();
        }
        wake_.reset();
        open_ = false;
        throw EOpenComm(std::string("No room for another open port: ") + error.what());
    }
}

void TApdComPort::Impl::Close() {
    if (!open_) {
        return;
    }
    {
        auto shared = shared_.Lock();
        shared->stopping = true;
        // What is still to go gets the time it needs on the line, within a bound.
        const std::size_t pending =
            shared->device && !shared->gone
                ? shared->transmit.Buffered() +
                      static_cast<std::size_t>(shared->device->OutputQueued())
                : 0;
        shared->sendUntil = Clock::now() + SendingTimeAtClose(opened_.line, pending);
    }
    stopRequested_.notify_all();
    wake_->Signal();
    worker_.join();
    std::shared_ptr<Device> device;
    std::unique_ptr<DispatchLog> log;
    {
        auto shared = shared_.Lock();
        shared->receive.Reset();
        shared->transmit.Clear();
        device = std::move(shared->device);
        log = std::move(shared->log);
    }
    if (log) {
        loggingDone_ = true;
        WriteLog(std::move(log));
    }
    ++openPeriod_;
    device.reset();
    wake_.reset();
    open_ = false;
}

void TApdComPort::Impl::SayRawOnce(const OpenedAs& opened) {
    std::string problem;
    const auto network = os::ParseNetworkPath(opened.path, problem);
    if (!network || network->protocol != os::NetworkPath::Protocol::tcp ||
        rawSaidFor_ == opened.path) {
        return;
    }
    rawSaidFor_ = opened.path;
    Tell(PortStatus::Kind::problem, opened.deviceName,
         " carries raw bytes: the line settings, DTR and RTS are the server's own, and a port "
         "in use cannot be told from a free one");
}

void TApdComPort::Impl::WriteLog(std::unique_ptr<DispatchLog> log) {
    if (log->Empty() || logPath_.empty()) {
        return;
    }
    const auto failed = [this, path = logPath_](const std::string& problem) {
        Tell(PortStatus::Kind::problem, "the dispatch log ", path, " was not written: ", problem);
    };
    try {
        logWriter_.Start(logPath_, std::move(log), failed);
    } catch (const std::system_error& error) {
        failed(std::string("no room for its thread: ") + error.what());
    }
}

bool TApdComPort::Impl::WaitForLog() {
    if (logWriter_.Wait(LogWriteBound)) {
        return true;
    }
    Tell(PortStatus::Kind::problem, "the dispatch log ", logPath_, " was not written within ",
         std::to_string(LogWriteBound.count()), " ms; the program does not wait for it");
    return false;
}

void TApdComPort::Impl::ThrowGone() {
    throw EDeviceGone("Serial device " + opened_.deviceName + " is gone");
}

void TApdComPort::Impl::Transmit(std::string_view bytes, PortTap::Kind kind) {
    if (!open_) {
        throw EBadHandle();
    }
    auto shared = shared_.Lock();
    if (shared->gone || !shared->device) {
        ThrowGone();
    }
    if (bytes.empty()) {
        return;
    }
    if (shared->transmit.TakeFailure()) {
        throw EPutBlock();  // an earlier block the device never took
    }
    if (bytes.size() > static_cast<std::size_t>(Room(*shared))) {
        throw EOutputTooSmall();
    }
    const std::span block(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    if (shared->log) {
        shared->log->Add(DispatchLog::Kind::writecom, static_cast<std::uint16_t>(bytes.size()),
                         block);
    }
    const bool wasWaiting = OutputWaits(*shared);
    std::chrono::microseconds breakFirst{0};
    auto result = Device::IoResult::done;
    if (shared->lineBreak.Armed()) {
        // The worker breaks the line first, then sends the block.
        shared->transmit.Hold(block, Clock::now());
        breakFirst = shared->lineBreak.Length();
    } else {
        result = shared->transmit.Send(*shared->device, block, Clock::now());
    }
    if (result == Device::IoResult::gone) {
        shared->gone = true;
        wake_->Signal();
        ThrowGone();
    }
    if (result != Device::IoResult::done) {
        throw EPutBlock();
    }
    bool wakeWorker = !wasWaiting && OutputWaits(*shared);  // it now waits for room too
    if (shared->tap || shared->replyWindow.count() > 0) {
        const std::chrono::microseconds onWire =
            breakFirst + TimeOnLine(opened_.line, bytes.size());
        if (shared->tap) {
            shared->tap->Crossed(kind, block, onWire);
        }
        if (kind == PortTap::Kind::written && shared->replyWindow.count() > 0) {
            shared->readPromptlyUntil = Clock::now() + onWire + shared->replyWindow;
            wakeWorker = wakeWorker || shared->readPaced;  // it reads at once from now on
        }
    }
    if (wakeWorker) {
        wake_->Signal();
    }
}

int TApdComPort::Impl::Room(const Shared& shared) {
    if (!shared.device) {
        return OutSize;
    }
    const std::size_t pending =
        shared.transmit.Buffered() + static_cast<std::size_t>(shared.device->OutputQueued());
    return pending >= static_cast<std::size_t>(OutSize) ? 0 : OutSize - static_cast<int>(pending);
}

int TApdComPort::Impl::TransmitRoom() {
    if (!open_) {
        return OutSize;
    }
    return Room(*shared_.Lock());
}

void TApdComPort::Impl::FlushTransmit() {
    if (!open_) {
        throw EBadHandle();
    }
    auto shared = shared_.Lock();
    const bool wasWaiting = OutputWaits(*shared);
    shared->transmit.Clear();
    if (shared->device) {
        shared->device->FlushOutput();
    }
    if (!wasWaiting && OutputWaits(*shared)) {
        wake_->Signal();  // a network port's request to purge waits for room
    }
}

bool TApdComPort::Impl::OutputWaits(const Shared& shared) {
    return shared.device && (shared.transmit.Waiting() || shared.device->HoldsOutput());
}

void TApdComPort::Impl::SetTransmitTimeout(std::chrono::milliseconds timeout) {
    shared_.Lock()->transmit.SetTimeout(timeout);
}

void TApdComPort::Impl::SetTap(std::shared_ptr<PortTap> tap) {
    auto shared = shared_.Lock();
    shared->tap = std::move(tap);
    if (open_ && shared->tap) {
        shared->tap->Opened(shared->opening);
    }
}

void TApdComPort::Impl::BreakBeforeNextSend(std::chrono::milliseconds length) {
    if (!open_) {
        throw EBadHandle();
    }
    shared_.Lock()->lineBreak.Arm(length);
}

void TApdComPort::Impl::SetReplyWindow(std::chrono::milliseconds replyWindow) {
    auto shared = shared_.Lock();
    shared->replyWindow = std::max(replyWindow, std::chrono::milliseconds(0));
    if (shared->replyWindow.count() == 0) {
        shared->readPromptlyUntil = {};
    }
}

std::uint16_t TApdComPort::Impl::Arm(std::string_view data, bool ignoreCase) {
    if (!open_) {
        throw EBadHandle();
    }
    return shared_.Lock()->receive.triggers.Arm(data, ignoreCase);
}

void TApdComPort::Impl::Disarm(std::uint16_t handle) {
    if (!open_) {
        return;
    }
    shared_.Lock()->receive.triggers.Disarm(handle);
}

}  // namespace port
