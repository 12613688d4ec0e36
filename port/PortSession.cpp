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
    }
    wake_->Signal();
    worker_.join();
    std::shared_ptr<SerialDevice> device;
    {
        std::lock_guard lock(mutex_);
        events_.clear();
        receive_.Clear();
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

std::shared_ptr<SerialDevice> TApdComPort::Impl::CurrentDevice() const {
    std::lock_guard lock(mutex_);
    return device_;
}

void TApdComPort::Impl::Transmit(std::string_view bytes) {
    if (!open_) {
        throw EBadHandle();
    }
    std::shared_ptr<SerialDevice> device;
    {
        std::lock_guard lock(mutex_);
        if (gone_) {
            ThrowGone();
        }
        device = device_;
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
    auto result = device->WriteAll(bytes, deadline);
    if (result == SerialDevice::IoResult::done) {
        result = device->WaitUntilSent(deadline);
    }
    if (result == SerialDevice::IoResult::gone) {
        {
            std::lock_guard lock(mutex_);
            // Unless the worker has lost it already, or even found its successor.
            if (device_ == device) {
                gone_ = true;
            }
        }
        wake_->Signal();
        ThrowGone();
    }
    if (result != SerialDevice::IoResult::done) {
        throw EPutBlock();
    }
}

int TApdComPort::Impl::TransmitRoom() const {
    const auto device = open_ ? CurrentDevice() : nullptr;
    if (!device) {
        return OutSize;
    }
    const int queued = device->OutputQueued();
    return queued >= OutSize ? 0 : OutSize - queued;
}

void TApdComPort::Impl::FlushTransmit() {
    if (!open_) {
        throw EBadHandle();
    }
    if (const auto device = CurrentDevice()) {
        device->FlushOutput();
    }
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
