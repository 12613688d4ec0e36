/*
 * Passes the component's calls on to Impl, which holds nearly all of its state and works with the
 * wire. The line's properties are plain stores and loads in Impl: setting one does nothing to the
 * device by itself, so hosts set them before SetOpen(true). Sending, reading, triggers and
 * callbacks go straight through, and what Impl throws reaches the caller, except in the
 * destructor.
 */
#include "port/ApdComPort.h"

#include <utility>

#include "ApdComPortImpl.h"

namespace port {

TApdComPort::TApdComPort() : impl_(std::make_unique<Impl>(*this)) {}

// Closes before it waits, so that a log handed over by the close is waited for too. The wait
// stands outside the try block and so runs even when Close throws.
TApdComPort::~TApdComPort() {
    try {
        impl_->Close();
    } catch (...) {
        // A destructor cannot report; closing frees everything before anything can throw.
    }
    impl_->WaitForLog();
}

bool TApdComPort::Open() const {
    return impl_->IsOpen();
}

std::unique_ptr<PortOpening> TApdComPort::StartOpening() {
    return impl_->StartOpening();
}

// The present state is not tested here; opening an open port or closing a closed one is left to
// Impl.
void TApdComPort::SetOpen(bool open) {
    if (open) {
        impl_->Open();
    } else {
        impl_->Close();
    }
}

std::uint16_t TApdComPort::ComNumber() const {
    return impl_->comNumber;
}
void TApdComPort::SetComNumber(std::uint16_t number) {
    impl_->comNumber = number;
}
std::int32_t TApdComPort::Baud() const {
    return impl_->line.baud;
}
void TApdComPort::SetBaud(std::int32_t baud) {
    impl_->line.baud = baud;
}
TParity TApdComPort::Parity() const {
    return impl_->line.parity;
}
void TApdComPort::SetParity(TParity parity) {
    impl_->line.parity = parity;
}
std::uint16_t TApdComPort::DataBits() const {
    return impl_->line.dataBits;
}
void TApdComPort::SetDataBits(std::uint16_t bits) {
    impl_->line.dataBits = bits;
}
std::uint16_t TApdComPort::StopBits() const {
    return impl_->line.stopBits;
}
void TApdComPort::SetStopBits(std::uint16_t bits) {
    impl_->line.stopBits = bits;
}

const LineControl& TApdComPort::Control() const {
    return impl_->line.control;
}
void TApdComPort::SetControl(const LineControl& control) {
    impl_->line.control = control;
}
void TApdComPort::BreakBeforeNextSend(std::chrono::milliseconds length) {
    impl_->BreakBeforeNextSend(length);
}
// The settings in force for the open period, which can differ from the properties above once those
// are set anew. It is a reference into Impl, so it must not outlive the component.
const TapOpening& TApdComPort::Opening() const {
    return impl_->Opening();
}

// Kept in the component itself, not in Impl, which reaches it through its reference to the owner.
void TApdComPort::SetDevicePath(std::string path) {
    devicePath_ = std::move(path);
}

void TApdComPort::FlushTransmit() {
    impl_->FlushTransmit();
}
void TApdComPort::FlushReceive() {
    impl_->FlushReceive();
}
int TApdComPort::TransmitRoom() const {
    return impl_->TransmitRoom();
}
// The kind travels with the block in its tag, so that a tap can tell strings written from
// characters typed.
void TApdComPort::TransmitString(std::string_view bytes) {
    impl_->Transmit(bytes, PortTap::Kind::written);
}
// The view points at this call's own parameter, so Transmit must be done with it when it returns.
void TApdComPort::TransmitChar(char ch) {
    impl_->Transmit(std::string_view(&ch, 1), PortTap::Kind::typed);
}
char TApdComPort::ReadChar() {
    return impl_->ReadChar();
}

// The handle returned is what DisarmTrigger takes.
std::uint16_t TApdComPort::ArmDataTrigger(std::string_view data, bool ignoreCase) {
    return impl_->Arm(data, ignoreCase);
}

void TApdComPort::DisarmTrigger(std::uint16_t handle) {
    impl_->Disarm(handle);
}

// The wakeup may be called on the worker's thread as well as the host's, so it must be fit to run
// on either.
void TApdComPort::SetWakeup(std::function<void()> wakeup) {
    impl_->SetWakeup(std::move(wakeup));
}

void TApdComPort::SetStatus(StatusCallback status) {
    impl_->SetStatus(std::move(status));
}

void TApdComPort::SetLogPath(std::string path) {
    impl_->SetLogPath(std::move(path));
}
bool TApdComPort::WaitForLog() {
    return impl_->WaitForLog();
}

// For the host's thread. A wake stays pending until the host dispatches, so a woken host has to
// call this.
void TApdComPort::Dispatch() {
    impl_->Dispatch();
}

// Ownership is shared, as the worker uses the tap too, under Impl's lock.
void TApdComPort::SetTap(std::shared_ptr<PortTap> tap) {
    impl_->SetTap(std::move(tap));
}

void TApdComPort::SetReplyWindow(std::chrono::milliseconds replyWindow) {
    impl_->SetReplyWindow(replyWindow);
}

// Until this is called, the timeout is 20 seconds.
void TApdComPort::SetTransmitTimeout(std::chrono::milliseconds timeout) {
    impl_->SetTransmitTimeout(timeout);
}

}  // namespace port
