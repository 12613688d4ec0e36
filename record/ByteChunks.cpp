/*
 * Blocks go into the last chunk while they fit and into a new one otherwise, and the Place that
 * Append returns is later handed to At, with the block's size, to read the bytes back.
 */
#include "ByteChunks.h"

#include <algorithm>

namespace record {

ByteChunks::ByteChunks(std::size_t most) : reserve_(most / ChunkSize + 2) {}

ByteChunks::Place ByteChunks::Append(std::span<const std::uint8_t> bytes) {
    if (chunks_.empty() || chunks_.back().capacity - chunks_.back().used < bytes.size()) {
        if (chunks_.capacity() < reserve_) {
            chunks_.reserve(reserve_);
        }
        const bool reuse =
            !chunks_.empty() && chunks_.back().used == 0 && chunks_.back().capacity >= bytes.size();
        if (!reuse) {
            // A block larger than ChunkSize gets a chunk of its own size: 100,000 bytes need one
            // of 100,000, not 65,536.
            const std::size_t capacity = std::max(ChunkSize, bytes.size());
            chunks_.push_back({std::make_unique<std::uint8_t[]>(capacity), capacity, 0});
        }
    }
    Chunk& chunk = chunks_.back();
    const Place place{chunks_.size() - 1, chunk.used};
    std::copy(bytes.begin(), bytes.end(), chunk.data.get() + chunk.used);
    chunk.used += bytes.size();
    size_ += bytes.size();
    return place;
}

std::span<const std::uint8_t> ByteChunks::At(Place place, std::size_t size) const {
    if (size == 0) {
        return {};
    }
    return {chunks_.at(place.chunk).data.get() + place.offset, size};
}

void ByteChunks::Clear() {
    if (chunks_.size() > 1) {
        chunks_.erase(chunks_.begin() + 1, chunks_.end());
    }
    // Places given before this no longer stand, as the next Append writes from offset 0 again.
    if (!chunks_.empty()) {
        chunks_.front().used = 0;
    }
    size_ = 0;
}

}  // namespace record
