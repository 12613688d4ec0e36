#pragma once
// The dispatch log: the most recent entries of one open period, kept in a fixed circular byte
// buffer (each entry takes a small header plus its bytes), rendered as the text of the log
// file. Entries may be added from the worker and the host thread.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace port {

class DispatchLog {
  public:
    enum class Kind : std::uint8_t { readcom, writecom, avail, data };

    static constexpr std::size_t HeaderSize = 9;  // kind, time (4), value (2), length (2)
    // An entry's length is kept in 16 bits, so no entry may hold more bytes than that.
    static constexpr std::size_t LargestCapacity = HeaderSize + 0xFFFF;

    // Throws std::invalid_argument for a capacity below HeaderSize or above LargestCapacity.
    explicit DispatchLog(std::size_t capacity);

    // Forgets every entry and starts the clock of a new open period.
    void Start();
    void Add(Kind kind, std::uint16_t value, std::span<const std::uint8_t> bytes = {});
    bool Empty() const;
    // The two header lines, then one line per entry, oldest first.
    std::string Render() const;

  private:
    void Put(std::size_t offset, const std::uint8_t* bytes, std::size_t count);
    void Get(std::size_t offset, std::uint8_t* bytes, std::size_t count) const;
    std::size_t EntrySizeAt(std::size_t offset) const;

    mutable std::mutex mutex_;
    std::vector<std::uint8_t> ring_;
    std::size_t oldest_ = 0;  // offset of the oldest entry
    std::size_t used_ = 0;
    std::chrono::steady_clock::time_point origin_ = std::chrono::steady_clock::now();
};

}  // namespace port
