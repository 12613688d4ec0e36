#include "record/ByteChunks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <vector>

namespace {

std::vector<std::uint8_t> Block(std::size_t size, std::uint8_t first) {
    std::vector<std::uint8_t> block(size);
    for (std::size_t i = 0; i < size; ++i) {
        block[i] = static_cast<std::uint8_t>(first + i);
    }
    return block;
}

// What an intake holds for its reader stays where it is while the port adds more: a span taken
// early still reads its own bytes after megabytes more came, and no block is split.
TEST(ByteChunks, BlocksStayWhereTheyWereWrittenAsMoreComes) {
    record::ByteChunks chunks;
    struct Kept {
        record::ByteChunks::Place place;
        std::vector<std::uint8_t> bytes;
        const std::uint8_t* where;
    };
    std::vector<Kept> kept;
    const std::size_t sizes[] = {255, 1, 4096, 255, 70000, 3, 4096};
    for (int round = 0; round < 200; ++round) {
        for (const std::size_t size : sizes) {
            auto bytes = Block(size, static_cast<std::uint8_t>(round));
            const auto place = chunks.Append(bytes);
            kept.push_back({place, bytes, chunks.At(place, size).data()});
        }
    }
    std::size_t total = 0;
    for (const Kept& k : kept) {
        const auto span = chunks.At(k.place, k.bytes.size());
        ASSERT_EQ(span.data(), k.where) << "a block moved";
        ASSERT_TRUE(std::equal(span.begin(), span.end(), k.bytes.begin(), k.bytes.end()));
        total += k.bytes.size();
    }
    EXPECT_EQ(chunks.Size(), total);
}

TEST(ByteChunks, ClearedChunksAreReusedAndEmptyBlocksReadEmpty) {
    record::ByteChunks chunks;
    const auto first = chunks.Append(Block(100, 7));
    const std::uint8_t* where = chunks.At(first, 100).data();
    chunks.Append(Block(record::ByteChunks::ChunkSize, 1));  // a second chunk
    chunks.Clear();
    EXPECT_EQ(chunks.Size(), 0U);
    const auto again = chunks.Append(Block(10, 9));
    EXPECT_EQ(chunks.At(again, 10).data(), where);
    EXPECT_EQ(chunks.At(again, 10)[0], 9);
    const auto empty = chunks.Append({});
    EXPECT_TRUE(chunks.At(empty, 0).empty());
}

}  // namespace
