#pragma once
// The command line of a run without a window: morvik --send REQUEST [options].

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "devices/PortPath.h"
#include "line/Settings.h"
#include "modbus/ReplyJudge.h"
#include "port/ApdComPort.h"

namespace console {

struct Options {
    std::string request;  // as given: UTF-8 text or hex pairs
    int comNumber = 1;    // 1..4 for --port COMn; 0 for --port PATH
    std::string path;     // the device of --port PATH
    std::int32_t baud = line::kDefaults.baud;
    port::TParity parity = line::kDefaults.parity;
    std::uint16_t dataBits = line::kDefaults.dataBits;
    std::uint16_t stopBits = line::kDefaults.stopBits;
    bool ascii = false;
    bool crc = false;
    std::int32_t count = 1;  // 0: until interrupted
    int delay = 300;
    int replyTimeout = 1000;
    bool viewAscii = false;
    bool json = false;
    std::string capture;
    modbus::EchoRule echo = modbus::EchoRule::automatic;
    std::optional<modbus::ReplyPattern> expect;
    std::optional<std::uint8_t> expectException;  // the one verdict that passes, as does
    std::optional<std::string> expectVerdict;     // this; never both
    std::string junit;                            // a JUnit report, or none
    std::string metrics;                          // a Prometheus textfile (*.prom), or none
    int metricsEvery = 10;                        // seconds between its writes while the run lasts
    std::string influx;      // InfluxDB lines into this file, "-" for standard output, or none
    std::string station;     // the station's name in the lab's series; empty: the host's name
    bool waitReply = false;  // each pause starts when the previous reply window closed
    bool quiet = false;
    bool help = false;
    devices::ComPaths comPaths;      // --com1 .. --com4
    line::Control control;           // --dtr, --rts, --flow, --rs485...
    int breakMs = 0;                 // --break; 0: none
    std::string plan;                // --plan FILE: the test plan to run instead of --send
    std::string planFrom;            // --plan-from CAPTURE: the capture to make a plan of
    bool monitor = false;            // --monitor: listen to the line, never write to it
    std::string pcap;                // --pcap FILE: the frames it cuts as a packet capture
    std::string serve;               // --serve MAP: the map to answer as a slave with
    std::string fault;               // --fault KIND: what --serve does wrong to every reply
    std::string save;                // --save FILE: the map as --serve's run leaves it
    std::string port2;               // --port2 COMn|PATH: the other line it listens to
    std::vector<std::string> given;  // the names of every option given, in order
    // The names of the line's options given (those above and --baud, --parity, --data-bits,
    // --stop-bits), in order.
    std::vector<std::string> lineOptions;
};

// The options, or the one line that says what is wrong with them (an option given twice
// among them). arguments are those after the program's name.
std::variant<Options, std::string> ReadOptions(const std::vector<std::string>& arguments);

// What --send --help prints.
std::string Usage();

// Whether the option name (--port, --echo) was given.
bool WasGiven(const Options& options, std::string_view name);

// How the replies of a run with options are judged.
modbus::ReplyRules RulesOf(const Options& options);

}  // namespace console
