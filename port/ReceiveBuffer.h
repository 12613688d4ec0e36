#pragma once
// The receive buffer: a fixed ring addressed by stream positions (bytes received since open).
// Bytes between Kept and Read have been read but still occupy the buffer (they leave when an
// avail handler returns); bytes between Read and End are unread.

#include <array>
#include <cstddef>
#include <cstdint>

namespace port {

class ReceiveBuffer {
  public:
    static constexpr std::size_t Capacity = 8192;

    void Clear() { kept_ = read_ = end_ = 0; }
    std::size_t Free() const { return Capacity - static_cast<std::size_t>(end_ - kept_); }
    // count must not exceed Free().
    void Append(const std::uint8_t* bytes, std::size_t count);

    std::uint64_t ReadPosition() const { return read_; }
    std::uint64_t End() const { return end_; }
    bool HasUnread() const { return read_ < end_; }
    std::uint8_t ReadNext();
    // The bytes read so far leave the buffer.
    void ReleaseRead() { kept_ = read_; }
    void DropUnread() { kept_ = read_ = end_; }

  private:
    std::array<std::uint8_t, Capacity> bytes_{};
    std::uint64_t kept_ = 0;
    std::uint64_t read_ = 0;
    std::uint64_t end_ = 0;
};

}  // namespace port
