#pragma once
// A connection to a serial port on another machine, as a device: raw TCP, or telnet with the
// serial port options (RFC 2217).
//
// Data is counted as data: an 0xFF goes out doubled and comes in doubled, and counts once;
// the device's own commands (its answers, the purges) are no data. What has not left this
// machine is what the socket still holds (SIOCOUTQ) less the doubled bytes and commands among
// it, which the device keeps the positions of.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Device.h"
#include "Rfc2217Client.h"
#include "Telnet.h"
#include "posix/UniqueFd.h"

namespace port {

class NetworkDevice final : public Device {
  public:
    enum class Negotiation { pending, complete, closed };

    // socket: connected and non-blocking. line: the settings an RFC 2217 client asks for;
    // nothing for raw TCP.
    NetworkDevice(os::UniqueFd socket, std::string name, const std::optional<LineSettings>& line);
    // A connection closed with data still unsent is reset, so that nothing goes out later.
    ~NetworkDevice() override;

    int Descriptor() const override { return socket_.Get(); }
    const std::string& Name() const override { return name_; }

    // While the connection is being opened: reads the server's answers, keeping the data that
    // comes meanwhile for the first reads once open.
    Negotiation Negotiate();
    const Rfc2217Client* Client() const { return client_.get(); }
    // The data that came during the negotiation, as text for a message ("Port in use").
    std::string EarlyText() const;

    IoResult ReadSome(short revents, std::span<std::uint8_t> into, std::size_t& count) override;
    bool HasInput() const override { return !early_.empty(); }
    IoResult WriteSome(std::span<const std::uint8_t> bytes, std::size_t& written) override;
    bool OwnOutputWaiting() const override { return !own_.empty(); }
    IoResult WriteOwnOutput() override;
    int OutputQueued() const override;
    void FlushInput() override;
    void FlushOutput() override;

  private:
    // Reads what the socket has into into and decodes it in place; data: the data bytes.
    IoResult Receive(std::span<std::uint8_t> into, std::size_t& data);
    // Sends raw bytes that are all the device's own; what the socket does not take waits.
    IoResult SendOwn();
    IoResult SendRaw(std::span<const std::uint8_t> raw, std::size_t& sent);
    void CountOwn(std::uint64_t start, std::size_t length);

    struct Run {
        std::uint64_t start;  // position in what was sent
        std::uint64_t length;
    };

    os::UniqueFd socket_;
    std::string name_;
    std::vector<std::uint8_t> own_;  // commands waiting to go out; all of it not data
    std::unique_ptr<Rfc2217Client> client_;
    telnet::Decoder decoder_;
    std::string early_;                // data that came before the opening was complete
    bool ended_ = false;               // the server closed; what was read before is still data
    std::uint64_t sent_ = 0;           // raw bytes the socket took
    mutable std::deque<Run> ownSent_;  // the device's own bytes among them, oldest first
    mutable std::uint64_t ownSentTotal_ = 0;
    std::vector<std::uint8_t> staging_;
};

}  // namespace port
