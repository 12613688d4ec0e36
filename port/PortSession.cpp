// Opening and closing, transmitting and the trigger table of TApdComPort.
#include <pthread.h>

#include <cstdio>
#include <span>

#include "ApdComPortImpl.h"
#include "ReplaceFile.h"

namespace port {

void TApdComPort::Impl::Open() {
    if (open_) {
        return;
    }
    const std::string path = DevicePath(comNumber);
    const std::string portName = "COM" + std::to_string(comNumber);
    auto device = std::make_shared<SerialDevice>(path, portName, line);
    auto wake = std::make_unique<WakeupFd>();
    devicePath_ = path;
    portName_ = portName;
    deviceName_ = device->Name();
    openLine_ = line;
    {
        std::lock_guard lock(mutex_);
        device_ = std::move(device);
        receive_.Clear();
        events_.clear();
        transmit_.Clear();
        transmit_.TakeFailure();
        triggers_.ResetMatches();
        stopping_ = false;
        gone_ = false;
        wakePending_ = false;
    }
    logging_ = !loggingDone_;
    if (logging_) {
        log_.Start();
    }
    wake_ = std::move(wake);
    open_ = true;
    ++openPeriod_;
    try {
        worker_ = std::thread([this] { RunWorker(); });
        ::pthread_setname_np(worker_.native_handle(), WorkerName);
    } catch (const std::system_error& error) {
        {
            std::lock_guard lock(mutex_);
            device_.reset();
        }
        wake_.reset();
        open_ = false;
        logging_ = false;
        throw EOpenComm(std::string("No room for another open port: ") + error.what());
    }
}

void TApdComPort::Impl::Close() {
    if (!open_) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // What is still to go gets the time it needs on the line, within a bound.
        const std::size_t pending =
            device_ && !gone_
                ? transmit_.Buffered() + static_cast<std::size_t>(device_->OutputQueued())
                : 0;
        drainUntil_ = Clock::now() + DrainTimeAtClose(openLine_, pending);
    }
    wake_->Signal();
    worker_.join();
    std::shared_ptr<SerialDevice> device;
    {
        std::lock_guard lock(mutex_);
        events_.clear();
        receive_.Clear();
        transmit_.Clear();
        device = std::move(device_);
    }
    watch_.reset();
    ++openPeriod_;
    device.reset();
    wake_.reset();
    open_ = false;
    if (logging_) {
        logging_ = false;
        loggingDone_ = true;
        WriteLog();
    }
}

void TApdComPort::Impl::WriteLog() {
    if (log_.Empty()) {
        return;
    }
    const std::string problem = ReplaceFile(LogName, log_.Render());
    if (!problem.empty()) {
        // Nothing more to do when standard error fails too.
        (void)std::fprintf(stderr, "Morvik: the dispatch log %s was not written: %s\n", LogName,
                           problem.c_str());
    }
}

void TApdComPort::Impl::ThrowGone() {
    throw EDeviceGone("Serial device " + deviceName_ + " is gone");
}

void TApdComPort::Impl::Transmit(std::string_view bytes) {
    if (!open_) {
        throw EBadHandle();
    }
    std::lock_guard lock(mutex_);
    if (gone_ || !device_) {
        ThrowGone();
    }
    if (bytes.empty()) {
        return;
    }
    if (transmit_.TakeFailure()) {
        throw EPutBlock();  // an earlier block the device never took
    }
    if (static_cast<int>(bytes.size()) > RoomLocked()) {
        throw EOutputTooSmall();
    }
    const std::span block(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    if (logging_) {
        log_.Add(DispatchLog::Kind::writecom, static_cast<std::uint16_t>(bytes.size()), block);
    }
    const bool wasWaiting = transmit_.Waiting();
    const auto result = transmit_.Send(*device_, block, Clock::now());
    if (result == SerialDevice::IoResult::gone) {
        gone_ = true;
        wake_->Signal();
        ThrowGone();
    }
    if (result != SerialDevice::IoResult::done) {
        throw EPutBlock();
    }
    if (!wasWaiting && transmit_.Waiting()) {
        wake_->Signal();  // the worker now waits for room as well
    }
}

int TApdComPort::Impl::RoomLocked() const {
    if (!device_) {
        return OutSize;
    }
    const std::size_t pending =
        transmit_.Buffered() + static_cast<std::size_t>(device_->OutputQueued());
    return pending >= static_cast<std::size_t>(OutSize) ? 0 : OutSize - static_cast<int>(pending);
}

int TApdComPort::Impl::TransmitRoom() const {
    if (!open_) {
        return OutSize;
    }
    std::lock_guard lock(mutex_);
    return RoomLocked();
}

void TApdComPort::Impl::FlushTransmit() {
    if (!open_) {
        throw EBadHandle();
    }
    std::lock_guard lock(mutex_);
    transmit_.Clear();
    if (device_) {
        device_->FlushOutput();
    }
}

void TApdComPort::Impl::SetTransmitTimeout(std::chrono::milliseconds timeout) {
    std::lock_guard lock(mutex_);
    transmit_.SetTimeout(timeout);
}

std::uint16_t TApdComPort::Impl::Arm(std::string_view data, bool ignoreCase) {
    if (!open_) {
        throw EBadHandle();
    }
    std::lock_guard lock(mutex_);
    return triggers_.Arm(data, ignoreCase);
}

void TApdComPort::Impl::Disarm(std::uint16_t handle) {
    if (!open_) {
        return;
    }
    std::lock_guard lock(mutex_);
    triggers_.Disarm(handle);
}

}  // namespace port
