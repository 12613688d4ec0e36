/*
 * Turns the monitor's results into text for people or into JSON with one object on a line.
 * AppendSeen handles a single result, which may hold a frame, an exchange or both, and
 * AppendSummary writes the closing totals by unit, overall and by port. Both formats take their
 * wording for a frame from FrameSummary, which reads the Modbus bytes and uses the paired
 * exchange, if there is one, for decoded values. Output is appended to the caller's string, and no
 * state is kept between calls.
 */
#include "monitor/MonitorView.h"

#include <cstdio>

#include "hex/Hex.h"
#include "modbus/Exceptions.h"
#include "modbus/Frame.h"
#include "record/Record.h"

namespace monitor {
namespace {

// Gives nullptr for a function it does not know. Callers use that as the test for a known
// function, and must make it before building a string from the result.
const char* FunctionName(std::uint8_t function) {
    switch (function) {
        case 0x01:
            return "read coils";
        case 0x02:
            return "read discrete inputs";
        case 0x03:
            return "read holding";
        case 0x04:
            return "read input";
        case 0x05:
            return "write coil";
        case 0x06:
            return "write register";
        case 0x0F:
            return "write coils";
        case 0x10:
            return "write registers";
        default:
            return nullptr;
    }
}

// Joins two bytes with the high one first, as Modbus sends them: 0x12 and 0x34 give 0x1234. The
// caller must make sure that at + 1 is inside the frame.
std::uint16_t Word(const std::vector<std::uint8_t>& frame, std::size_t at) {
    return static_cast<std::uint16_t>(frame[at] << 8 | frame[at + 1]);
}

// Fixed at four hex digits, so 107 becomes "0x006B"; with its end mark that is 7 of the 8 chars.
std::string Address(std::uint16_t value) {
    char text[8];
    (void)std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

// The function's name with its address and quantity or value, from a request or a write's reply.
std::string Addressed(const std::vector<std::uint8_t>& frame, bool request) {
    const std::uint8_t function = frame[1];
    // The function must be one that FunctionName knows, as a null pointer cannot start a string.
    // FrameSummary checks this first.
    std::string text = FunctionName(function);
    // Eight bytes are unit, function, two words and the CRC. A shorter frame shows the name alone,
    // so the reads of words at 2 and 4 stay inside the frame.
    if (frame.size() < 8) {
        return text;
    }
    text += ' ';
    text += Address(Word(frame, 2));
    // A single coil is written with 0xFF00 for on; any other value is shown as off.
    if (function == 0x05) {
        return text + (Word(frame, 4) == 0xFF00 ? " = on" : " = off");
    }
    if (function == 0x06) {
        return text + " = " + Address(Word(frame, 4));
    }
    // For the other functions the second word is a quantity: 01 03 00 6B 00 03 and a CRC give
    // "read holding 0x006B x3".
    text += " x" + std::to_string(Word(frame, 4));
    // The values of a register write stand in the request alone; its reply repeats just address
    // and quantity. Coil writes show no values here.
    if (request && function == 0x10 && frame.size() >= 9) {
        text += " =";
        // Values start at 7, after the byte count. With two registers the frame has 13 bytes: at 7
        // and at 9 a whole word fits before the two CRC bytes, and at 11 the loop stops. The bound
        // follows the frame's real size, not its byte count.
        for (std::size_t at = 7; at + 1 + modbus::kCrcBytes < frame.size(); at += 2) {
            text += ' ';
            text += std::to_string(Word(frame, at));
        }
    }
    return text;
}

void AppendJsonString(std::string_view text, std::string& out) {
    out += '"';
    for (const char ch : text) {
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += ch;
        } else if (static_cast<unsigned char>(ch) < 0x20) {
            char escaped[8];
            (void)std::snprintf(escaped, sizeof escaped, "\\u%04x", ch);
            out += escaped;
        } else {
            out += ch;
        }
    }
    out += '"';
}

const char* RoleName(const Seen& seen) {
    switch (seen.role) {
        case Role::request:
            // A request that timed out comes with an empty frame, which sets it apart from the
            // request when it was first heard.
            return seen.frame.bytes.empty() ? "no reply" : "request";
        case Role::reply:
            return "reply";
        case Role::broadcast:
            return "broadcast";
        case Role::unpaired:
            return "unpaired";
        case Role::noise:
            return "noise";
    }
    return "";
}

const char* CrcText(const CutFrame& frame) {
    return frame.kind == CutFrame::Kind::frame ? "CRC ok" : "CRC bad";
}

// Microseconds as milliseconds with three decimals, so 1500 gives "1.500" and nothing is lost.
std::string Millis(std::chrono::microseconds time) {
    char text[32];
    (void)std::snprintf(text, sizeof text, "%.3f", static_cast<double>(time.count()) / 1000.0);
    return text;
}

std::string PortName(const Seen& seen, const std::vector<std::string>& ports) {
    // A port outside the list gives an empty name. The cast turns a negative port into a huge
    // number, so it fails the same test.
    return static_cast<std::size_t>(seen.port) < ports.size() ? ports[seen.port] : "";
}

// "1 reply", "2 replies".
std::string Counted(std::uint64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Brings its own leading spaces, so a frame free of errors adds nothing to the line.
std::string InError(std::size_t errors) {
    return errors == 0 ? "" : "  " + Counted(errors, "byte", "bytes") + " in error";
}

// Writes one line for one result. An empty frame is taken as a missing reply, and such a result
// must hold its exchange.
void AppendText(const Seen& seen, const std::vector<std::string>& ports, std::string& out) {
    record::AppendWallTime(seen.frame.first.wall, false, out);
    out += "  " + PortName(seen, ports) + "  ";
    out += RoleName(seen);
    const auto& bytes = seen.frame.bytes;
    // Noise shows its bytes and errors and stops here, since it has no unit or function to read.
    if (seen.role == Role::noise) {
        out += "  ";
        hex::AppendHex(bytes, hex::Spacing::between, out);
        out += InError(seen.frame.errors);
        out += '\n';
        return;
    }
    // For a missing reply the line describes the request that went unanswered, taken from the
    // exchange, but leaves out bytes, CRC and gap, as no frame came.
    const std::vector<std::uint8_t>& shown = bytes.empty() ? seen.exchange->request : bytes;
    out += "  unit " + std::to_string(shown[0]) + "  ";
    out += FrameSummary(shown, bytes.empty() ? Role::request : seen.role,
                        seen.exchange ? &*seen.exchange : nullptr);
    if (!bytes.empty()) {
        out += "  ";
        hex::AppendHex(bytes, hex::Spacing::between, out);
        out += "  ";
        out += CrcText(seen.frame);
        out += InError(seen.frame.errors);
        if (seen.frame.innerGap.count() > 0) {
            out += "  gap " + Millis(seen.frame.innerGap) + " ms inside";
        }
    }
    if (seen.exchange && seen.role == Role::reply && seen.exchange->replyTime) {
        out += "  +" + Millis(*seen.exchange->replyTime) + " ms";
    }
    // A missing reply gets no verdict on its line; its role already reads "no reply".
    if (seen.exchange && (seen.role == Role::reply || seen.role == Role::broadcast)) {
        out += "  " + seen.exchange->verdict;
    }
    out += '\n';
}

// Writes up to two lines: one for the frame, if it has bytes, and one for the exchange, if one was
// closed. So a request just heard gives a frame line, a reply gives both, and a missing reply
// gives the exchange alone.
void AppendJson(const Seen& seen, const std::vector<std::string>& ports, std::string& out) {
    const auto& bytes = seen.frame.bytes;
    if (!bytes.empty()) {
        out += "{\"type\":\"frame\",\"time\":";
        std::string time;
        record::AppendWallTime(seen.frame.first.wall, true, time);
        AppendJsonString(time, out);
        out += ",\"port\":";
        AppendJsonString(PortName(seen, ports), out);
        out += ",\"role\":";
        AppendJsonString(RoleName(seen), out);
        std::string hexText;
        hex::AppendHex(bytes, hex::Spacing::between, hexText);
        out += ",\"bytes\":\"" + hexText + "\"";
        // Noise leaves out unit, function, summary and CRC, so a reader of the JSON must treat
        // these keys as optional.
        if (seen.role != Role::noise) {
            out += ",\"unit\":" + std::to_string(bytes[0]);
            if (bytes.size() > 1) {
                out += ",\"function\":" + std::to_string(bytes[1]);
            }
            out += ",\"summary\":";
            AppendJsonString(
                FrameSummary(bytes, seen.role, seen.exchange ? &*seen.exchange : nullptr), out);
            out += std::string(",\"crc\":") +
                   (seen.frame.kind == CutFrame::Kind::frame ? "true" : "false");
        }
        if (seen.frame.innerGap.count() > 0) {
            out += ",\"gap_inside_us\":" + std::to_string(seen.frame.innerGap.count());
        }
        if (seen.frame.errors > 0) {
            out += ",\"errors\":" + std::to_string(seen.frame.errors);
        }
        out += "}\n";
    }
    if (!seen.exchange) {
        return;
    }
    const Exchange& exchange = *seen.exchange;
    out += "{\"type\":\"exchange\",\"time\":";
    std::string time;
    // The exchange is dated by the end of its request, not by the reply, so its time can be
    // earlier than that of the frame line before it.
    record::AppendWallTime(exchange.requestEnd.wall, true, time);
    AppendJsonString(time, out);
    out += ",\"port\":";
    AppendJsonString(
        static_cast<std::size_t>(exchange.port) < ports.size() ? ports[exchange.port] : "", out);
    out += ",\"unit\":" + std::to_string(exchange.request[0]);
    out += ",\"function\":" + std::to_string(exchange.request[1]);
    std::string request;
    hex::AppendHex(exchange.request, hex::Spacing::between, request);
    out += ",\"request\":\"" + request + "\"";
    // Reply, reply time, exception and values are left out when there are none, rather than
    // written as empty or null.
    if (!exchange.reply.empty()) {
        std::string reply;
        hex::AppendHex(exchange.reply, hex::Spacing::between, reply);
        out += ",\"reply\":\"" + reply + "\"";
    }
    if (exchange.replyTime) {
        out += ",\"reply_us\":" + std::to_string(exchange.replyTime->count());
    }
    out += ",\"verdict\":";
    AppendJsonString(exchange.verdict, out);
    out += std::string(",\"pass\":") + (exchange.pass ? "true" : "false");
    if (exchange.exception) {
        out += ",\"exception\":" + std::to_string(*exchange.exception);
    }
    if (exchange.values) {
        out += ",\"values\":[";
        for (std::size_t i = 0; i < exchange.values->size(); ++i) {
            out += i == 0 ? "" : ",";
            out += std::to_string((*exchange.values)[i]);
        }
        out += "]";
    }
    out += "}\n";
}

}  // namespace

// Tries the cases from special to general: too short, exception reply, unknown function, reply to
// a read, and last the frames that carry an address. The order keeps a null name from reaching the
// string code below.
std::string FrameSummary(const std::vector<std::uint8_t>& frame, Role role,
                         const Exchange* exchange) {
    if (frame.size() < 2) {
        return "";
    }
    const std::uint8_t function = frame[1];
    // An exception reply repeats the function with its top bit set: 0x83 is 0x03 with the bit, and
    // the third byte holds the exception code. If the rest is no known function, as with 0xC1, the
    // frame falls through to "function C1".
    if ((function & modbus::kExceptionBit) != 0 && frame.size() >= 3 &&
        FunctionName(function & 0x7F) != nullptr) {
        return modbus::ExceptionText(frame[2]);
    }
    if (FunctionName(function) == nullptr) {
        char text[16];
        (void)std::snprintf(text, sizeof text, "function %02X", function);
        return text;
    }
    // Broadcast and unpaired frames are read as requests too.
    const bool request = role != Role::reply;
    if (!request && modbus::Reads(function)) {
        // A read reply holds a byte count and data but no address, so its values come from the
        // judged exchange. Without them just the function is named, as in "read holding reply".
        if (exchange != nullptr && exchange->values) {
            std::string text = "values";
            for (const auto value : *exchange->values) {
                text += ' ';
                text += std::to_string(value);
            }
            return text;
        }
        return std::string(FunctionName(function)) + " reply";
    }
    if (request && modbus::Reads(function)) {
        return Addressed(frame, true);
    }
    // A write's reply has its address and its quantity or value in the same places as the request,
    // so one reader serves both.
    return Addressed(frame, request);
}

void AppendSeen(const Seen& seen, const std::vector<std::string>& ports, bool json,
                std::string& out) {
    if (json) {
        AppendJson(seen, ports, out);
    } else {
        AppendText(seen, ports, out);
    }
}

// Writes the units first, then the totals, then the ports, in either format.
void AppendSummary(const Tally& tally, const std::vector<PortSummary>& ports, bool json,
                   std::string& out) {
    for (const auto& [number, unit] : tally.Units()) {
        const ReplyTimes& times = unit->times;
        if (json) {
            out += "{\"type\":\"unit\",\"unit\":" + std::to_string(number) +
                   ",\"requests\":" + std::to_string(unit->requests) +
                   ",\"replies\":" + std::to_string(unit->replies) +
                   ",\"exceptions\":" + std::to_string(unit->exceptions) +
                   ",\"crc_errors\":" + std::to_string(unit->crcErrors) +
                   ",\"no_replies\":" + std::to_string(unit->noReplies);
            // Reply times are left out for a unit with none measured, so no minimum or median is
            // asked of an empty set.
            if (times.Count() > 0) {
                out += ",\"reply_us\":{\"min\":" + std::to_string(times.Min().count()) +
                       ",\"median\":" + std::to_string(times.At(0.5).count()) +
                       ",\"p95\":" + std::to_string(times.At(0.95).count()) +
                       ",\"max\":" + std::to_string(times.Max().count()) + "}";
            }
            out += "}\n";
            continue;
        }
        out += "unit " + std::to_string(number) + ": " +
               Counted(unit->requests, "request", "requests") + ", " +
               Counted(unit->replies, "reply", "replies") + ", " +
               Counted(unit->exceptions, "exception", "exceptions") + ", " +
               Counted(unit->crcErrors, "CRC error", "CRC errors") + ", " +
               Counted(unit->noReplies, "no reply", "no replies");
        if (times.Count() > 0) {
            out += ", reply " + Millis(times.Min()) + " / " + Millis(times.At(0.5)) + " / " +
                   Millis(times.At(0.95)) + " / " + Millis(times.Max()) +
                   " ms (min / median / p95 / max)";
        }
        out += '\n';
    }
    if (json) {
        out += "{\"type\":\"summary\",\"exchanges\":" + std::to_string(tally.Exchanges()) +
               ",\"failed\":" + std::to_string(tally.Failed()) +
               ",\"unpaired\":" + std::to_string(tally.Unpaired()) +
               ",\"noise_bytes\":" + std::to_string(tally.NoiseBytes()) + "}\n";
    } else {
        out += Counted(tally.Exchanges(), "exchange", "exchanges") + ", " +
               std::to_string(tally.Failed()) + " failed, " +
               Counted(tally.Unpaired(), "unpaired frame", "unpaired frames") + ", " +
               Counted(tally.NoiseBytes(), "byte of noise", "bytes of noise") + "\n";
    }
    for (std::size_t i = 0; i < ports.size(); ++i) {
        // The position in ports is used as the port number in the tally, so the caller must list
        // the ports in that order.
        const std::uint64_t errors = tally.ErrorBytes(static_cast<int>(i));
        const auto& overruns = ports[i].overruns;
        if (json) {
            out += "{\"type\":\"port\",\"port\":";
            AppendJsonString(ports[i].name, out);
            out += ",\"errors\":" + std::to_string(errors);
            // An absent count is left out and not shown as 0, which would claim that no overrun
            // happened.
            if (overruns) {
                out += ",\"overruns\":" + std::to_string(*overruns);
            }
            out += "}\n";
            continue;
        }
        out += ports[i].name + ": " + std::to_string(errors) +
               " bytes received in error (framing, parity or break)";
        if (overruns) {
            out += ", " + std::to_string(*overruns) + " overruns";
        }
        out += '\n';
    }
}

}  // namespace monitor
