// Opening and closing, transmitting and the trigger table of TApdComPort.
#include <cstdio>
#include <span>

#include "ApdComPortImpl.h"
#include "ReplaceFile.h"

namespace port {

void TApdComPort::Impl::Open() {
    if (device_) {
        return;
    }
    const std::string path = DevicePath(comNumber);
    auto device = std::make_unique<SerialDevice>(path, "COM" + std::to_string(comNumber), line);
    auto wake = std::make_unique<WakeupFd>();
    {
        std::lock_guard lock(mutex_);
        receive_.Clear();
        events_.clear();
        triggers_.ResetMatches();
        stopping_ = false;
        gone_ = false;
        wakePending_ = false;
    }
    logging_ = !loggingDone_;
    if (logging_) {
        log_.Start();
    }
    device_ = std::move(device);
    wake_ = std::move(wake);
    ++openPeriod_;
    try {
        worker_ = std::thread([this] { RunWorker(); });
    } catch (const std::system_error& error) {
        device_.reset();
        wake_.reset();
        logging_ = false;
        throw EOpenComm(std::string("No room for another open port: ") + error.what());
    }
}

void TApdComPort::Impl::Close() {
    if (!device_) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_->Signal();
    worker_.join();
    {
        std::lock_guard lock(mutex_);
        events_.clear();
        receive_.Clear();
    }
    ++openPeriod_;
    device_.reset();
    wake_.reset();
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
        std::fprintf(stderr, "Morvik: the dispatch log %s was not written: %s\n", LogName,
                     problem.c_str());
    }
}

void TApdComPort::Impl::ThrowGone() {
    throw EDeviceGone("Serial device " + device_->Name() + " is gone");
}

void TApdComPort::Impl::Transmit(std::string_view bytes) {
    if (!device_) {
        throw EBadHandle();
    }
    {
        std::lock_guard lock(mutex_);
        if (gone_) {
            ThrowGone();
        }
    }
    if (bytes.empty()) {
        return;
    }
    if (static_cast<int>(bytes.size()) > TransmitRoom()) {
        throw EOutputTooSmall();
    }
    if (logging_) {
        log_.Add(DispatchLog::Kind::writecom, static_cast<std::uint16_t>(bytes.size()),
                 std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    }
    const auto deadline = SerialDevice::Clock::now() + transmitTimeout;
    auto result = device_->WriteAll(bytes, deadline);
    if (result == SerialDevice::IoResult::done) {
        result = device_->WaitUntilSent(deadline);
    }
    if (result == SerialDevice::IoResult::gone) {
        {
            std::lock_guard lock(mutex_);
            gone_ = true;
        }
        ThrowGone();
    }
    if (result != SerialDevice::IoResult::done) {
        throw EPutBlock();
    }
}

int TApdComPort::Impl::TransmitRoom() const {
    if (!device_) {
        return OutSize;
    }
    const int queued = device_->OutputQueued();
    return queued >= OutSize ? 0 : OutSize - queued;
}

void TApdComPort::Impl::FlushTransmit() {
    if (!device_) {
        throw EBadHandle();
    }
    device_->FlushOutput();
}

std::uint16_t TApdComPort::Impl::Arm(std::string_view data, bool ignoreCase) {
    if (!device_) {
        throw EBadHandle();
    }
    std::lock_guard lock(mutex_);
    return triggers_.Arm(data, ignoreCase);
}

void TApdComPort::Impl::Disarm(std::uint16_t handle) {
    if (!device_) {
        return;
    }
    std::lock_guard lock(mutex_);
    triggers_.Disarm(handle);
}

}  // namespace port
