#pragma once
// Listening to a Modbus RTU line without a byte written to it: the line opened from one settings
// value, every read cut into frames on the wire's stamps, requests paired with their replies and
// judged, a line shown per frame (text or JSON Lines), and at the end a summary per unit and the
// exit status. One poll loop on the host's thread waits on the wire's descriptor beside the
// signals'. The lab's files count the frames by unit, function and role, the exchanges by their
// verdict, the noise bytes and the reply times.
//
// The run ends at a signal, after count exchanges, or when the line is lost.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "posix/RunHost.h"
#include "posix/UniqueFd.h"
#include "record/Record.h"
#include "wire/Wire.h"

namespace monitor {

// What the command gives the run of its process: standard output and the signals.
using Host = os::RunHost;

struct Outputs {
    bool json = false;   // JSON Lines instead of the text view
    bool quiet = false;  // only the summary
    std::chrono::milliseconds replyTimeout{1000};
    std::uint64_t count = 0;     // exchanges to end after; 0: until a signal
    std::string capture;         // the view's lines kept in a file (.jsonl: JSON Lines), or none
    os::UniqueFd captureFile{};  // capture, opened by the host
    std::string pcap;            // a packet capture of the frames, or none
    os::UniqueFd pcapFile{};     // pcap, opened by the host
    // The lab's files (their kind heard); with --influx - its lines take standard output, the
    // summary goes to standard error and the frames' lines are left out.
    record::LabOutputs::Options lab;
    std::vector<std::string> labPorts;  // each line's name in the lab's series; none: its own
};

struct Ended {
    // 0 every exchange passed, 1 one did not (or the line was lost, or a record failed), 3 the line
    // did not open, 128 + the signal at a signal.
    int status = 0;
    int signal = 0;  // the signal the run ended on; 0: none
};

// lines: one, or two for both directions of a 4-wire line or an RS-232 tap, each frame marked
// by the line it came on.
Ended Run(const std::vector<wire::Settings>& lines, Outputs outputs, Host& host);

}  // namespace monitor
