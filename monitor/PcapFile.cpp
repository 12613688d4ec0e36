#include "monitor/PcapFile.h"

#include <unistd.h>

#include <cerrno>

#include "posix/ErrorText.h"
#include "posix/RetryInterrupted.h"

namespace monitor {
namespace {

constexpr std::uint32_t kMagic = 0xA1B2C3D4;  // microsecond stamps, in the writer's byte order
constexpr std::uint16_t kMajor = 2;
constexpr std::uint16_t kMinor = 4;
constexpr std::uint32_t kSnapLength = 65535;

template <typename Number>
void Put(Number value, std::string& out) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

}  // namespace

PcapFile::PcapFile(os::UniqueFd fd) : fd_(std::move(fd)) {
    if (::ftruncate(fd_.Get(), 0) != 0) {
        problem_ = os::ErrorText(errno);
    }
    Put(kMagic, waiting_);
    Put(kMajor, waiting_);
    Put(kMinor, waiting_);
    Put(std::int32_t{0}, waiting_);   // the stamps are UTC
    Put(std::uint32_t{0}, waiting_);  // their accuracy
    Put(kSnapLength, waiting_);
    Put(kLinkType, waiting_);
}

void PcapFile::Add(const CutFrame& frame) {
    if (frame.kind == CutFrame::Kind::noise || failed_) {
        return;
    }
    const auto us =
        std::chrono::duration_cast<std::chrono::microseconds>(frame.first.wall.time_since_epoch())
            .count();
    Put(static_cast<std::uint32_t>(us / 1'000'000), waiting_);
    Put(static_cast<std::uint32_t>(us % 1'000'000), waiting_);
    const auto length = static_cast<std::uint32_t>(frame.bytes.size());
    Put(length, waiting_);
    Put(length, waiting_);
    waiting_.append(frame.bytes.begin(), frame.bytes.end());
}

std::string PcapFile::Flush() {
    if (failed_) {
        return "";
    }
    if (!problem_.empty()) {
        failed_ = true;
        return problem_;
    }
    std::size_t done = 0;
    while (done < waiting_.size()) {
        const ssize_t n = os::RetryInterrupted(
            [&] { return ::write(fd_.Get(), waiting_.data() + done, waiting_.size() - done); });
        if (n < 0) {
            failed_ = true;
            waiting_.clear();
            return os::ErrorText(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    waiting_.clear();
    return "";
}

}  // namespace monitor
