/*
 * Turns frames into capture records, gathered in waiting_ and handed to a RecordWriter at Flush.
 * The constructor settles the format, pcap for one port and pcapng for more, and puts the file's
 * header into waiting_ before a frame can be added. Numbers go out in the host's byte order, which
 * a reader learns from the magic at the head.
 */
#include "monitor/PcapFile.h"

#include <unistd.h>

#include <cerrno>

#include "posix/ErrorText.h"

namespace monitor {
namespace {

constexpr std::uint32_t kMagic = 0xA1B2C3D4;  // microsecond stamps, in the writer's byte order
constexpr std::uint16_t kMajor = 2;
constexpr std::uint16_t kMinor = 4;
constexpr std::uint32_t kSnapLength = 65535;
// pcapng, for more than one port: its blocks' types and the byte-order mark.
constexpr std::uint32_t kSectionBlock = 0x0A0D0D0A;
constexpr std::uint32_t kInterfaceBlock = 0x00000001;
constexpr std::uint32_t kPacketBlock = 0x00000006;
constexpr std::uint32_t kByteOrder = 0x1A2B3C4D;

// Copies the value as it lies in memory, so the argument's type sets the field's width; a wider
// type would shift every field after it.
template <typename Number>
void Put(Number value, std::string& out) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

}  // namespace

PcapFile::PcapFile(os::UniqueFd fd, int ports) : writer_(std::move(fd)), next_(ports > 1) {
    // A failure here is only stored: the first Flush tells it, and the writer then writes nothing
    // at all.
    if (::ftruncate(writer_.Descriptor(), 0) != 0) {
        writer_.Failed(os::ErrorText(errno));
    }
    if (!next_) {
        Put(kMagic, waiting_);
        Put(kMajor, waiting_);
        Put(kMinor, waiting_);
        Put(std::int32_t{0}, waiting_);   // the stamps are UTC
        Put(std::uint32_t{0}, waiting_);  // their accuracy
        Put(kSnapLength, waiting_);
        Put(kLinkType, waiting_);
        return;
    }
    // The section, then an interface a port; microsecond stamps, the default.
    Put(kSectionBlock, waiting_);
    // The block's whole length: type 4, length 4, byte order 4, version 2 + 2, section length 8,
    // length again 4, together 28.
    Put(std::uint32_t{28}, waiting_);
    Put(kByteOrder, waiting_);
    Put(std::uint16_t{1}, waiting_);
    Put(std::uint16_t{0}, waiting_);
    Put(std::int64_t{-1}, waiting_);  // the section's length is not told
    Put(std::uint32_t{28}, waiting_);
    for (int port = 0; port < ports; ++port) {
        Put(kInterfaceBlock, waiting_);
        // 4 + 4 + 2 + 2 + 4 + 4 = 20, with the closing copy of the length counted.
        Put(std::uint32_t{20}, waiting_);
        Put(static_cast<std::uint16_t>(kLinkType), waiting_);
        Put(std::uint16_t{0}, waiting_);
        Put(kSnapLength, waiting_);
        Put(std::uint32_t{20}, waiting_);
    }
}

void PcapFile::Add(const CutFrame& frame, int port) {
    if (frame.kind == CutFrame::Kind::noise) {
        return;
    }
    const auto us =
        std::chrono::duration_cast<std::chrono::microseconds>(frame.first.wall.time_since_epoch())
            .count();
    const auto length = static_cast<std::uint32_t>(frame.bytes.size());
    if (!next_) {
        Put(static_cast<std::uint32_t>(us / 1'000'000), waiting_);
        Put(static_cast<std::uint32_t>(us % 1'000'000), waiting_);
        // Captured and original length are the same, since a frame is stored whole.
        Put(length, waiting_);
        Put(length, waiting_);
        waiting_.append(frame.bytes.begin(), frame.bytes.end());
        return;
    }
    // Packet data is filled up to a multiple of four, but the length fields keep the true size.
    // The other eight fields take 32 bytes, so a frame of 5 bytes is padded to 8 and its block is
    // 40 long.
    const std::uint32_t padded = (length + 3) / 4 * 4;
    const std::uint32_t total = 32 + padded;
    Put(kPacketBlock, waiting_);
    Put(total, waiting_);
    // The interface's number is its place among the constructor's interface blocks, so ports count
    // from 0.
    Put(static_cast<std::uint32_t>(port), waiting_);
    Put(static_cast<std::uint32_t>(static_cast<std::uint64_t>(us) >> 32), waiting_);
    Put(static_cast<std::uint32_t>(static_cast<std::uint64_t>(us) & 0xFFFFFFFF), waiting_);
    Put(length, waiting_);
    Put(length, waiting_);
    waiting_.append(frame.bytes.begin(), frame.bytes.end());
    waiting_.append(padded - length, '\0');
    Put(total, waiting_);
}

std::string PcapFile::Flush() {
    writer_.Add(waiting_);
    waiting_.clear();
    return writer_.Flush();
}

}  // namespace monitor
