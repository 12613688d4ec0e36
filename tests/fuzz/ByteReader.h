#pragma once
// Takes a fuzz input apart from the front. Reading past the end gives zeros and short or empty
// runs, so every input, however short, means something.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace fuzz {

class ByteReader {
  public:
    ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool Empty() const { return used_ >= size_; }
    std::uint8_t Byte() { return Empty() ? 0 : data_[used_++]; }
    // Up to count bytes; fewer when the input ends first.
    std::string_view Bytes(std::size_t count) {
        const std::size_t left = size_ - used_;
        const std::size_t take = count < left ? count : left;
        const std::string_view run(reinterpret_cast<const char*>(data_ + used_), take);
        used_ += take;
        return run;
    }
    std::string_view Rest() { return Bytes(size_ - used_); }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t used_ = 0;
};

}  // namespace fuzz
