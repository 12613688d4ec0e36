// The data triggers. A sequence of arm, disarm, feed and reset commands runs against a plain
// reference that compares every stretch of the stream with every armed pattern (occurrences
// do not overlap; ignore-case compares Windows-1252 upper case), and against the real table
// three ways: byte by byte, and through TakeArrival with two different cuttings of each feed
// into arrivals. Every way must find the reference's occurrences, and each event queue must be
// the one those occurrences give for its cutting.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ByteReader.h"
#include "FuzzCheck.h"
#include "codepage/Cp1252.h"
#include "port/Arrival.h"
#include "port/ComErrors.h"
#include "port/ReceiveBuffer.h"
#include "port/TriggerTable.h"

namespace {

using port::PortEvent;
using port::TriggerTable;

// One step of a run. The data is a view, and the reference matcher keeps it as the armed pattern,
// so the bytes it points into have to outlive every run over the commands.
struct Command {
    enum class Kind { arm, disarm, feed, reset };
    Kind kind;
    std::string_view data;  // arm: the pattern; feed: the bytes
    bool ignoreCase = false;
    std::uint16_t handle = 0;
    std::uint8_t cutSeed = 0;
};

// Negative, so that in one list of arm results neither outcome can be mistaken for a handle, which
// is unsigned.
constexpr int kTooLong = -1;
constexpr int kNoMore = -2;

// The defaulted comparison takes in all three fields, so two lists of occurrences are equal only
// if they also report them in the same order.
struct Occurrence {
    std::uint64_t last;  // stream position of its last byte
    std::uint16_t handle;
    std::size_t length;
    friend bool operator==(const Occurrence&, const Occurrence&) = default;
};

struct Outcome {
    std::vector<int> arms;  // handle, kTooLong or kNoMore per arm command
    std::vector<Occurrence> found;
};

// Turns the raw input into at most 64 commands. The order of the reads is the input format:
// changing it gives saved inputs another meaning.
std::vector<Command> ReadCommands(fuzz::ByteReader& input) {
    std::vector<Command> commands;
    while (!input.Empty() && commands.size() < 64) {
        Command command{};
        switch (input.Byte() % 4) {
            case 0: {
                command.kind = Command::Kind::arm;
                const std::size_t length = input.Byte() % 24;  // up to 23: over the limit too
                command.ignoreCase = (input.Byte() & 1) != 0;
                command.data = input.Bytes(length);
                break;
            }
            case 1:
                command.kind = Command::Kind::disarm;
                command.handle = input.Byte() % 44;  // 0, 1, 42 and 43 are no handles
                break;
            case 2: {
                command.kind = Command::Kind::feed;
                const std::size_t low = input.Byte();
                // Ten bits of length, 0 to 1023, so that one feed can span several arrivals of 255
                // bytes. A low byte of 5 followed by a byte whose last two bits are 2 gives 5 +
                // 512 = 517.
                const std::size_t length = low | (std::size_t{input.Byte() & 3u} << 8);
                command.cutSeed = input.Byte();
                command.data = input.Bytes(length);
                break;
            }
            default:
                command.kind = Command::Kind::reset;
                break;
        }
        commands.push_back(command);
    }
    return commands;
}

// Applied to the stream byte and the pattern byte alike, so with ignoreCase a lower-case pattern
// finds upper-case text and the other way round.
std::uint8_t Fold(char c, bool ignoreCase) {
    const auto byte = static_cast<std::uint8_t>(c);
    return ignoreCase ? codepage::Cp1252Upper(byte) : byte;
}

// Looks at every stretch of the stream that ends at each new byte.
class ReferenceMatcher {
  public:
    // Keeps the whole stream and matches after each byte, so occurrences come out ordered by last
    // byte and, for the same last byte, by slot. The other runs are compared with that order.
    Outcome Run(const std::vector<Command>& commands) {
        Outcome outcome;
        for (const Command& command : commands) {
            switch (command.kind) {
                case Command::Kind::arm:
                    outcome.arms.push_back(Arm(command.data, command.ignoreCase));
                    break;
                case Command::Kind::disarm:
                    // A handle outside the range is ignored; without the test the subtraction
                    // below would index past the slots.
                    if (command.handle >= TriggerTable::FirstHandle &&
                        command.handle < TriggerTable::FirstHandle + TriggerTable::HandleCount) {
                        slots_[command.handle - TriggerTable::FirstHandle].reset();
                    }
                    break;
                case Command::Kind::feed:
                    for (char c : command.data) {
                        stream_ += c;
                        Match(outcome.found);
                    }
                    break;
                case Command::Kind::reset:
                    // Patterns stay armed, but no match may reach back over the reset. With "ab"
                    // armed, feeding "a", resetting and feeding "b" finds nothing: the stretch
                    // would start at 0, and from is now 1.
                    for (auto& slot : slots_) {
                        if (slot) {
                            slot->from = stream_.size();
                        }
                    }
                    break;
            }
        }
        return outcome;
    }

  private:
    struct Armed {
        std::string_view pattern;
        bool ignoreCase;
        std::size_t from;  // no occurrence starts before this position
    };

    // Length is tested before room, so an overlong pattern gives kTooLong even when the table is
    // full. An empty pattern is accepted and takes up a slot, though Match passes over it.
    int Arm(std::string_view pattern, bool ignoreCase) {
        if (pattern.size() > port::TriggerMatcher::MaxLength) {
            return kTooLong;
        }
        int armed = 0;
        for (const auto& slot : slots_) {
            armed += slot ? 1 : 0;
        }
        if (armed >= TriggerTable::MaxArmed) {
            return kNoMore;
        }
        // The lowest free slot is taken, so a disarmed handle is the first to be given out again.
        // Starting at the current stream size keeps bytes fed before the arming out of any match.
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            if (!slots_[i]) {
                slots_[i] = Armed{pattern, ignoreCase, stream_.size()};
                return static_cast<int>(TriggerTable::FirstHandle + i);
            }
        }
        return kNoMore;
    }

    void Match(std::vector<Occurrence>& found) {
        const std::size_t end = stream_.size();
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            auto& slot = slots_[i];
            const std::size_t length = slot ? slot->pattern.size() : 0;
            // The order of these tests matters: end < length has to be ruled out before end -
            // length, which is unsigned and would wrap to a huge position.
            if (length == 0 || end < length || end - length < slot->from) {
                continue;
            }
            bool same = true;
            for (std::size_t k = 0; k < length && same; ++k) {
                same = Fold(stream_[end - length + k], slot->ignoreCase) ==
                       Fold(slot->pattern[k], slot->ignoreCase);
            }
            if (same) {
                found.push_back(
                    {end - 1, static_cast<std::uint16_t>(TriggerTable::FirstHandle + i), length});
                // The next occurrence for this slot may start only after this one. "aa" on "aaaa"
                // is found at ends 2 and 4; at end 3 the stretch starts at 1, before from = 2.
                // Other slots keep their own limit, so different triggers may overlap.
                slot->from = end;
            }
        }
    }

    std::string stream_;
    std::array<std::optional<Armed>, TriggerTable::HandleCount> slots_{};
};

// Turns the table's two refusals into the codes the reference uses, so arm results compare as
// plain numbers. Any other exception passes through and ends the run.
int Arm(TriggerTable& table, const Command& command) {
    try {
        return table.Arm(command.data, command.ignoreCase);
    } catch (const port::ETriggerTooLong&) {
        return kTooLong;
    } catch (const port::ENoMoreTriggers&) {
        return kNoMore;
    }
}

// Runs the commands on the table directly, one byte at a time.
Outcome RunByteByByte(const std::vector<Command>& commands) {
    TriggerTable table;
    Outcome outcome;
    // Counts bytes over all feeds and is untouched by arm, disarm and reset, as the reference's
    // stream is. It moves on only after Advance, so the callback records the index of the byte
    // that completed the match.
    std::uint64_t position = 0;
    for (const Command& command : commands) {
        switch (command.kind) {
            case Command::Kind::arm:
                outcome.arms.push_back(Arm(table, command));
                break;
            case Command::Kind::disarm:
                table.Disarm(command.handle);
                break;
            case Command::Kind::feed:
                for (char c : command.data) {
                    table.Advance(static_cast<std::uint8_t>(c),
                                  [&](std::uint16_t handle, std::size_t length) {
                                      outcome.found.push_back({position, handle, length});
                                  });
                    ++position;
                }
                break;
            case Command::Kind::reset:
                table.ResetMatches();
                break;
        }
    }
    return outcome;
}

// Arrival lengths for one feed, 1 to 255 bytes each.
using Cutting = std::vector<std::size_t> (*)(std::size_t length, std::uint8_t seed);

// Repeatable for the same length and seed, so a failing input fails again. An odd seed gives
// pieces of 1 to 255 bytes; an even one gives 1 to 4, which splits many patterns across arrivals.
std::vector<std::size_t> CutBySeed(std::size_t length, std::uint8_t seed) {
    std::uint32_t state = 0x9E3779B9u ^ (seed * 0x01000193u) ^ static_cast<std::uint32_t>(length);
    const std::uint32_t widest = (seed & 1) ? 255 : 4;
    std::vector<std::size_t> cuts;
    while (length > 0) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // Adding 1 makes each piece at least one byte, so the loop ends whatever the state is. The
        // last piece is trimmed to what remains, and the pieces add up to the length.
        const std::size_t take = 1 + state % widest;
        cuts.push_back(take < length ? take : length);
        length -= cuts.back();
    }
    return cuts;
}

// The fewest arrivals possible: 600 bytes become 255, 255 and 90. The seed is unused and is there
// only to fit Cutting.
std::vector<std::size_t> CutLargest(std::size_t length, std::uint8_t) {
    std::vector<std::size_t> cuts;
    for (; length > 0; length -= cuts.back()) {
        cuts.push_back(length < 255 ? length : 255);
    }
    return cuts;
}

bool SameEvents(const std::vector<PortEvent>& a, const std::vector<PortEvent>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    // Only the field that belongs to the kind is compared, end for avail and handle for the
    // others; the expected events hold a filler 0 in the other one.
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].kind != b[i].kind ||
            (a[i].kind == PortEvent::Kind::avail ? a[i].end != b[i].end
                                                 : a[i].handle != b[i].handle)) {
            return false;
        }
    }
    return true;
}

// Runs the commands through TakeArrival and checks each arrival's events against the queue that
// the reference occurrences give: an avail event up to the start of each occurrence that begins
// after what the arrival announced so far, the trigger's event, and an avail event at its end.
void CheckArrivals(const std::vector<Command>& commands, Cutting cut, const Outcome& reference) {
    TriggerTable table;
    port::ReceiveBuffer buffer;
    std::deque<PortEvent> queued;
    std::vector<PortEvent> got;
    std::vector<PortEvent> expected;
    std::vector<int> arms;
    // Runs on across feeds and never goes back, which works because the reference lists its
    // occurrences by rising last byte.
    std::size_t nextFound = 0;
    for (const Command& command : commands) {
        switch (command.kind) {
            case Command::Kind::arm:
                arms.push_back(Arm(table, command));
                break;
            case Command::Kind::disarm:
                table.Disarm(command.handle);
                break;
            case Command::Kind::reset:
                table.ResetMatches();
                break;
            case Command::Kind::feed: {
                std::size_t offset = 0;
                for (std::size_t length : cut(command.data.size(), command.cutSeed)) {
                    // Read before the arrival is taken. Reference positions count from the first
                    // byte ever fed, so the comparison holds only if End keeps counting across
                    // DropUnread.
                    const std::uint64_t start = buffer.End();
                    const auto* bytes =
                        reinterpret_cast<const std::uint8_t*>(command.data.data()) + offset;
                    port::TakeArrival(std::span(bytes, length), buffer, table, queued);
                    buffer.DropUnread();
                    got.insert(got.end(), queued.begin(), queued.end());
                    queued.clear();

                    std::uint64_t announced = start;
                    // Takes the occurrences completed within this arrival. With "ab" armed as
                    // handle 2, an arrival "xxabyy" at start 10 has last = 13 and first = 12,
                    // which gives avail 12, data 2, avail 16.
                    for (; nextFound < reference.found.size() &&
                           reference.found[nextFound].last < start + length;
                         ++nextFound) {
                        const Occurrence& occurrence = reference.found[nextFound];
                        const std::uint64_t first = occurrence.last + 1 - occurrence.length;
                        // An occurrence that began in an earlier arrival, or no later than the
                        // last announced start, adds no avail event, so announced ends never go
                        // backwards.
                        if (first > announced) {
                            expected.push_back({PortEvent::Kind::avail, first, 0});
                            announced = first;
                        }
                        expected.push_back({PortEvent::Kind::data, 0, occurrence.handle});
                    }
                    // Added even when an occurrence ends exactly at the end of the arrival, since
                    // its trigger event announces no bytes.
                    expected.push_back({PortEvent::Kind::avail, start + length, 0});
                    offset += length;
                }
                break;
            }
        }
    }
    FUZZ_CHECK(arms == reference.arms);
    // An occurrence left over would mean that the arrivals did not cover the whole stream.
    FUZZ_CHECK(nextFound == reference.found.size());
    FUZZ_CHECK(SameEvents(got, expected));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::ByteReader input(data, size);
    const std::vector<Command> commands = ReadCommands(input);

    // Occurrences do not depend on how a feed is cut, so one reference serves the direct run and
    // both cuttings.
    const Outcome reference = ReferenceMatcher().Run(commands);
    const Outcome direct = RunByteByByte(commands);
    FUZZ_CHECK(direct.arms == reference.arms);
    FUZZ_CHECK(direct.found == reference.found);
    CheckArrivals(commands, CutBySeed, reference);
    CheckArrivals(commands, CutLargest, reference);
    return 0;
}
