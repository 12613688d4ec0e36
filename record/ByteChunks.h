#pragma once
// Bytes kept in chunks that never move once written: adding a block (under the port's lock, in
// the intake) never copies what came before it, however much waits.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace record {

class ByteChunks {
  public:
    static constexpr std::size_t ChunkSize = std::size_t{64} << 10;

    // Where a block's bytes are; a block is never split between chunks.
    struct Place {
        std::size_t chunk = 0;
        std::size_t offset = 0;
    };

    // most: the bytes this store may ever hold, so that its list of chunks is sized once.
    explicit ByteChunks(std::size_t most = std::size_t{64} << 20);

    Place Append(std::span<const std::uint8_t> bytes);
    std::span<const std::uint8_t> At(Place place, std::size_t size) const;
    std::size_t Size() const { return size_; }
    // Keeps the first chunk for reuse and gives the rest back.
    void Clear();

  private:
    struct Chunk {
        std::unique_ptr<std::uint8_t[]> data;
        std::size_t capacity = 0;
        std::size_t used = 0;
    };

    std::vector<Chunk> chunks_;
    std::size_t reserve_;
    std::size_t size_ = 0;
};

}  // namespace record
