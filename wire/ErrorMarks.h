#pragma once
// The bytes a terminal's driver marks (INPCK and PARMRK, with IGNPAR, ISTRIP, IGNBRK and BRKINT
// off) read back as plain bytes and the positions of those received in error: 0xFF 0x00 X is X
// with a framing or parity error, 0xFF 0x00 0x00 a break (told as a 0x00 in error), 0xFF 0xFF a
// real 0xFF. A mark that one read cuts is carried over to the next.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace wire {

class ErrorMarks {
  public:
    // errors keeps room for capacity positions, so that unmarking a read never allocates.
    explicit ErrorMarks(std::size_t capacity);

    // Unmarks bytes in place: its first Unmark() bytes are then the plain ones, never more than
    // came in. Errors() holds their positions in error, ascending, until the next call.
    std::size_t Unmark(std::span<std::uint8_t> bytes);
    std::span<const std::uint16_t> Errors() const { return errors_; }
    // A mark cut by a flush of the driver's input is dropped with it.
    void Reset() { state_ = State::plain; }

  private:
    enum class State {
        plain,
        marked,  // 0xFF seen
        error,   // 0xFF 0x00 seen: the next byte is in error
    };

    State state_ = State::plain;
    std::vector<std::uint16_t> errors_;
};

}  // namespace wire
