/*
 * Owns one connection and answers the worker's polling, reading and writing from it. What is not
 * overridden keeps Device's defaults: no positions in error, no overrun count, and queued output
 * that only has to leave the machine rather than cross a line at its rate.
 */
#pragma once
// A network connection (net/) as the port's device.

#include <memory>
#include <string>

#include "Device.h"
#include "net/Connection.h"

namespace wire {

class NetworkDevice final : public Device {
  public:
    NetworkDevice(std::unique_ptr<net::Connection> connection, std::string name);

    int Descriptor() const override { return connection_->Descriptor(); }
    const std::string& Name() const override { return name_; }
    Reconnector HowToReconnect() const override;

    IoResult ReadSome(std::span<std::uint8_t> into, std::size_t& count, bool hungUp) override;
    bool HasInput() const override { return connection_->HasInput(); }
    IoResult WriteSome(std::span<const std::uint8_t> bytes, std::size_t& written) override;
    // While this is true the worker polls for room and calls WriteHeld() before it sends more
    // data.
    bool HoldsOutput() const override { return connection_->OwnOutputWaiting(); }
    IoResult WriteHeld() override;
    int OutputQueued() const override { return connection_->Unsent(); }
    std::string WhyGone() const override;
    void FlushInput() override { connection_->DropInput(); }
    void FlushOutput() override { connection_->PurgeOutput(); }
    bool SetBreak(bool on) override { return connection_->SetBreak(on); }
    // The rate the server answered (raw TCP: the one asked, which it never hears of).
    void InForce(LineSettings& line) const override;

  private:
    // Must not be null: the calls that forward to it do not check.
    std::unique_ptr<net::Connection> connection_;
    std::string name_;
};

}  // namespace wire
