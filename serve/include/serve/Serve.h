#pragma once
// Serving a map as a Modbus RTU slave on the wire: the line opened from one settings value,
// each request cut from what is read by its structure and CRC, answered by the map's unit as
// the protocol's order of checks says (writes change the map for the rest of the run), a
// broadcast write carried out by every unit and answered by none, requests for other units and
// frames with a bad CRC ignored and counted; each reply sent no earlier than 3.5 characters
// after the request's end. One poll loop on the host's thread waits on the wire's descriptor
// beside the signals'; the text view on standard output shows each request and reply with its
// meaning, and a summary ends the run; or the record's JSON Lines, a capture of the record (each
// frame heard a request, its reply, a summary of each with its outcome), and the map as it then
// stands saved in its own format. The lab's files count each request heard by unit, function
// and outcome, with the turnaround of each reply.

#include <cstdint>
#include <optional>
#include <string>

#include "plan/Map.h"
#include "planrun/PlanRun.h"
#include "posix/UniqueFd.h"
#include "record/Record.h"
#include "wire/Wire.h"

namespace serve {

struct Outputs {
    bool quiet = false;  // only the summary
    // The record's JSON Lines on standard output instead of the text view (its serving line
    // on standard error), a result object instead of the summary.
    bool json = false;
    std::string capture;         // a capture file of the record, or none
    os::UniqueFd captureFile{};  // capture, opened by the host
    // The run ends after this many requests served (answered, refused with an exception, or
    // a broadcast carried out); none: at a signal.
    std::optional<std::int64_t> count;
    // Done to every reply (--fault), instead of the map's faults.
    std::optional<plan::Fault> fault;
    // The map as the run ends, its writes in it, replaced whole into this file (checked by the
    // record-file rule before the run) once the line has opened; none: not kept.
    std::string save;
    // The lab's files (their kind served); with --influx - its lines take standard output, the
    // serving line and the summary go to standard error and the rest of the view is left out.
    record::LabOutputs::Options lab;
};

struct Ended {
    // 0 a clean end (a signal among SIGINT, SIGTERM and SIGHUP, or the count served), 1 a
    // record that could not be written whole (the capture, the saved map, the lab's files), 3
    // the line did not open; the command gives another signal its own ending.
    int status = 0;
    int signal = 0;  // the signal the run ended on; 0: none
};

Ended Run(const plan::Map& map, const wire::Settings& settings, Outputs outputs,
          planrun::Host& host);

}  // namespace serve
