// Opening and closing, transmitting and the trigger table of TApdComPort.
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <span>
#include <system_error>
#include <utility>

#include "ApdComPortImpl.h"
#include "PortOpeningState.h"
#include "line/Control.h"
#include "posix/ErrorText.h"
#include "posix/NetworkPath.h"
#include "wire/LineTime.h"

namespace port {

// Throws on either path, so nothing after a call to it runs.
void TApdComPort::Impl::Rethrow(const wire::OpenError& error) {
    if (error.WhatKind() == wire::OpenError::Kind::refused) {
        throw EOpenFailed(error.what());
    }
    throw EOpenComm(error.what());
}

void TApdComPort::Impl::Open() {
    const auto opening = StartOpening();
    while (!opening->Done()) {
        pollfd ready{opening->Descriptor(), opening->Events(), 0};
        // Rounded up, so that 0.4 ms left waits 1 ms instead of spinning on a timeout of 0. A
        // deadline already past gives 0; one ten minutes off gives 60,000 ms, and the loop simply
        // comes round again.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(opening->Deadline() - Clock::now());
        const int polled =
            ::poll(&ready, 1, static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60'000)));
        if (polled < 0 && errno != EINTR) {
            throw EOpenComm("Cannot wait for " + owner_.devicePath_ + ": " + os::ErrorText(errno));
        }
        // A timeout or a signal steps too, with no events, so that the opening can act on its
        // deadline.
        opening->Step(polled > 0 ? ready.revents : 0);
    }
}

std::unique_ptr<PortOpening> TApdComPort::Impl::StartOpening() {
    auto state = std::make_unique<PortOpening::State>(*this);
    if (open_) {
        // Done without an opening: PortOpening then never reaches into the empty optional.
        state->done = true;
        return std::make_unique<PortOpening>(std::move(state));
    }
    try {
        state->opening.emplace(
            wire::Settings{owner_.devicePath_, "COM" + std::to_string(comNumber), line});
        // An opening that has nothing to wait for is installed here, and the caller gets a
        // PortOpening that is already done.
        if (state->opening->Done()) {
            Install(*state->opening);
            state->opening.reset();
            state->done = true;
        }
    } catch (const wire::OpenError& error) {
        Rethrow(error);
    }
    return std::make_unique<PortOpening>(std::move(state));
}

// What the wire's callbacks use (the receive side, the log, the tap, wakeDue_) is set up before
// Start() hands them this object, since the worker may call at once. open_ follows last, so a
// failed start leaves the port closed.
void TApdComPort::Impl::Install(wire::Opening& opening) {
    const std::string path = owner_.devicePath_;
    const std::string portName = "COM" + std::to_string(comNumber);
    deviceName_ = opening.DeviceName();
    const LineSettings inForce = opening.InForce();
    SayRawOnce(path, deviceName_);
    if (!line.control.rs485.enabled && inForce.control.rs485.enabled) {
        Tell(PortStatus::Kind::problem, deviceName_,
             " is in the driver's RS-485 mode, left as found: ",
             line::Rs485Text(inForce.control.rs485));
    }
    {
        auto shared = shared_.Lock();
        shared->receive.Reset();
        shared->wakePending = false;
        // Only until a log has been taken at a Close(); later openings run without one.
        if (!loggingDone_) {
            shared->log = std::make_unique<DispatchLog>(LogSize);
            shared->log->Start();
        }
        shared->opening = {portName,         deviceName_,    path,
                           inForce.baud,     inForce.parity, inForce.dataBits,
                           inForce.stopBits, inForce.control};
        openingInForce_ = shared->opening;
        if (shared->tap) {
            shared->tap->Opened(shared->opening);
        }
    }
    wakeDue_ = false;
    try {
        wire_ = opening.Start(this);
    } catch (const wire::OpenError& error) {
        // loggingDone_ stays unset, so the next attempt begins a fresh log.
        shared_.Lock()->log.reset();
        Rethrow(error);
    }
    wire_->SetTransmitTimeout(transmitTimeout_);
    wire_->SetReplyWindow(replyWindow_);
    open_ = true;
    // Counted at opening and at closing, so Deliver() can tell that its handler changed the port:
    // one that began in period 1, closed and reopened it, comes back in period 3 and must not
    // release a read of the new opening.
    ++openPeriod_;
}

void TApdComPort::Impl::Close() {
    if (!open_) {
        return;
    }
    // Called without the lock, which the worker's callbacks need in order to finish.
    wire_->Close();  // what waits may go out, within the bound; the worker ends
    std::unique_ptr<DispatchLog> log;
    {
        auto shared = shared_.Lock();
        shared->receive.Reset();
        log = std::move(shared->log);
    }
    if (log) {
        loggingDone_ = true;
        // Outside the lock, from a log that Shared no longer holds.
        WriteLog(std::move(log));
    }
    ++openPeriod_;
    wire_.reset();
    open_ = false;
}

void TApdComPort::Impl::SayRawOnce(const std::string& path, const std::string& deviceName) {
    std::string problem;
    const auto network = os::ParseNetworkPath(path, problem);
    // Only the last path told is remembered: opening A, A, B, A tells of A twice and of B once.
    if (!network || network->protocol != os::NetworkPath::Protocol::tcp || rawSaidFor_ == path) {
        return;
    }
    rawSaidFor_ = path;
    Tell(PortStatus::Kind::problem, deviceName,
         " carries raw bytes: the line settings, DTR and RTS are the server's own, and a port "
         "in use cannot be told from a free one");
}

void TApdComPort::Impl::WriteLog(std::unique_ptr<DispatchLog> log) {
    if (log->Empty() || logPath_.empty()) {
        return;
    }
    // The path is copied, so the message names the file this log was meant for even if logPath_
    // changes while it is written.
    const auto failed = [this, path = logPath_](const std::string& problem) {
        Tell(PortStatus::Kind::problem, "the dispatch log ", path, " was not written: ", problem);
    };
    try {
        // A thread that cannot be started is told like a failed write; it does not make Close()
        // throw.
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
    throw EDeviceGone("Serial device " + deviceName_ + " is gone");
}

void TApdComPort::Impl::Transmit(std::string_view bytes, PortTap::Kind kind) {
    if (!open_) {
        throw EBadHandle();
    }
    const std::span block(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    const bool written = kind == PortTap::Kind::written;
    // The lowest bit keeps the kind and the rest the block's number: block 3, sent as written,
    // gets tag 6, and tag >> 1 gives 3 again. The number is used up even when Send() fails.
    const std::uint32_t tag = ++lastBlock_ << 1 | (written ? 0 : TagTyped);
    switch (wire_->Send(block, tag, written)) {
        case wire::Wire::Sent::sent:
            return;
        case wire::Wire::Sent::gone:
            // Throws, so the case does not run on into noRoom.
            ThrowGone();
        case wire::Wire::Sent::noRoom:
            throw EOutputTooSmall();
        case wire::Wire::Sent::droppedBefore:  // an earlier block the device never took
        case wire::Wire::Sent::failed:
            throw EPutBlock();
    }
}

void TApdComPort::Impl::Handed(std::span<const std::uint8_t> bytes, std::uint32_t tag) {
    // The break counts once, for the first block after it: with a 100 ms break and blocks of 50
    // ms, the first is given 150 ms and the next 50 ms.
    const auto onWire = std::exchange(breakFirst_, {}) + wire::TimeOnLine(line, bytes.size());
    auto shared = shared_.Lock();
    if (shared->log) {
        shared->log->Add(DispatchLog::Kind::writecom, static_cast<std::uint16_t>(bytes.size()),
                         bytes);
    }
    if (shared->tap) {
        shared->tap->Handed(KindOf(tag), tag >> 1, bytes, onWire);
    }
}

int TApdComPort::Impl::TransmitRoom() {
    if (!open_) {
        return OutSize;
    }
    const std::size_t pending = wire_->Pending();
    // Compared before narrowing, so more pending than OutSize gives 0, not a negative room.
    return pending >= static_cast<std::size_t>(OutSize) ? 0 : OutSize - static_cast<int>(pending);
}

void TApdComPort::Impl::FlushTransmit() {
    if (!open_) {
        throw EBadHandle();
    }
    wire_->FlushOutput();
}

void TApdComPort::Impl::SetTransmitTimeout(std::chrono::milliseconds timeout) {
    // Kept for a closed port as well; Install() passes it to the next wire.
    transmitTimeout_ = timeout;
    if (open_) {
        wire_->SetTransmitTimeout(timeout);
    }
}

void TApdComPort::Impl::SetTap(std::shared_ptr<PortTap> tap) {
    auto shared = shared_.Lock();
    shared->tap = std::move(tap);
    // A tap set on an open port missed Install()'s call, so it is told of the opening here, under
    // the same lock, before any block can reach it.
    if (open_ && shared->tap) {
        shared->tap->Opened(shared->opening);
    }
}

void TApdComPort::Impl::BreakBeforeNextSend(std::chrono::milliseconds length) {
    if (!open_) {
        throw EBadHandle();
    }
    wire_->BreakBeforeNextSend(length);
    // A negative length adds nothing to the time Handed() reckons.
    breakFirst_ = std::max(length, std::chrono::milliseconds(0));
}

void TApdComPort::Impl::SetReplyWindow(std::chrono::milliseconds replyWindow) {
    replyWindow_ = std::max(replyWindow, std::chrono::milliseconds(0));
    if (open_) {
        wire_->SetReplyWindow(replyWindow_);
    }
}

std::uint16_t TApdComPort::Impl::Arm(std::string_view data, bool ignoreCase) {
    if (!open_) {
        throw EBadHandle();
    }
    return shared_.Lock()->receive.triggers.Arm(data, ignoreCase);
}

void TApdComPort::Impl::Disarm(std::uint16_t handle) {
    // Unlike Arm(), quiet on a closed port, so cleaning up after a Close() does not throw.
    if (!open_) {
        return;
    }
    shared_.Lock()->receive.triggers.Disarm(handle);
}

}  // namespace port
