#pragma once
// A test plan as its file gives it: the line and the defaults at the top, then the steps, each
// with one request and what its reply must be. A plain value; nothing here runs it.
//
// What the file leaves out stays empty, so that the command line, and then the defaults of the
// run, fill it; the fields with a value have one the format fixes when it is not given.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "line/Settings.h"
#include "modbus/Field.h"
#include "modbus/ReplyJudge.h"
#include "modbus/ReplyPattern.h"
#include "modbus/Request.h"

namespace plan {

// The line and its control, named as the command line names them.
struct LineSettings {
    std::optional<std::string> port;  // "COM1" to "COM4", a device's path or a network port
    std::optional<std::int32_t> baud;
    std::optional<line::TParity> parity;
    std::optional<std::uint16_t> dataBits;
    std::optional<std::uint16_t> stopBits;
    std::optional<line::Flow> flow;
    std::optional<bool> dtr;
    std::optional<bool> rts;
    std::optional<int> breakMs;
    std::optional<line::Rs485Mode> rs485;  // given when rs485 = true, with its settings

    bool operator==(const LineSettings&) const = default;
};

// What a step or the plan says of every request; a step's own override the plan's.
struct Pacing {
    std::optional<modbus::EchoRule> echo;
    std::optional<int> replyTimeoutMs;
    std::optional<int> delayMs;  // from a reply window's close to the next request

    bool operator==(const Pacing&) const = default;
};

// send = "HEX": the bytes as sent, their CRC appended when crc = true.
struct RawRequest {
    std::vector<std::uint8_t> bytes;  // as they go out, the CRC included
    bool crc = false;

    bool operator==(const RawRequest&) const = default;
};

// text = "...": sent as --ascii sends it (each character one Windows-1252 byte).
struct TextRequest {
    std::string text;  // UTF-8, as written

    bool operator==(const TextRequest&) const = default;
};

// One of the Modbus request kinds, built for its unit.
struct ModbusRequest {
    std::uint8_t unit = 1;
    modbus::Request request;
    std::vector<std::uint8_t> frame;  // as it goes out, the CRC included

    bool operator==(const ModbusRequest&) const = default;
};

using Request = std::variant<RawRequest, TextRequest, ModbusRequest>;

// fields = [{ name, offset, type, order, scale, min, max, equals }] over a read's registers.
struct Field {
    std::string name;
    std::size_t offset = 0;  // in registers from the first read
    modbus::FieldType type = modbus::FieldType::u16;
    modbus::WordOrder order = modbus::WordOrder::ABCD;
    double scale = 1.0;
    std::optional<double> min;
    std::optional<double> max;
    std::optional<double> equals;

    bool operator==(const Field&) const = default;
};

// What a reply must be; none of it given: a Modbus request passes on "CRC ok", any other on
// any reply.
struct Checks {
    std::optional<std::uint8_t> expectException;       // replaces the pass condition, as does
    std::optional<std::string> expectVerdict;          // this; never both
    std::optional<modbus::ReplyPattern> expect;        // as --expect
    std::optional<std::vector<std::uint16_t>> values;  // the registers or bits read, exactly
    std::vector<Field> fields;
    std::optional<int> maxReplyMs;

    bool operator==(const Checks&) const = default;
};

struct Step {
    std::string name;        // unique in the plan: it names the testcase
    std::uint32_t line = 0;  // where the step's table starts, for messages
    Request request;
    Checks checks;
    int repeat = 1;
    int pauseMs = 0;  // before the step
    Pacing pacing;

    bool operator==(const Step&) const = default;
};

struct Plan {
    std::string name;  // the suite's name: the file's name unless the plan gives one
    LineSettings line;
    Pacing pacing;
    std::optional<std::uint8_t> unit;  // the default unit of the Modbus steps
    bool stopOnFailure = false;
    std::vector<Step> steps;  // at least one

    bool operator==(const Plan&) const = default;
};

}  // namespace plan
