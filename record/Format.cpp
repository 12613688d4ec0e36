/*
 * Turns port openings, entries and summaries into the lines of a capture, as one JSON object a
 * line or as text to read. FormatFor picks the form from the path, and AppendCaptureStart,
 * AppendPortOpened, AppendEntry and AppendSummary each add one whole line, with its line break, to
 * the caller's string without clearing it. Entries and summaries begin with a shared head,
 * AppendJsonHead or AppendTextHead, built from the port period they point to. Port names, paths
 * and verdicts go through AppendJsonString or AppendTextField, so a line break in them cannot
 * split a record.
 */
#include "record/Format.h"

#include <cstdio>
#include <ctime>

#include "codepage/Utf8.h"
#include "hex/Hex.h"
#include "line/Control.h"
#include "line/Settings.h"
#include "posix/NetworkPath.h"

namespace record {
namespace {

// The wide parameter matters: adding a std::uint16_t to a string directly would append one
// character, so a value of 65 would come out as the letter A.
void AppendNumber(std::int64_t value, std::string& out) {
    out += std::to_string(value);
}

// Microseconds as milliseconds with three decimals: "+7.546 ms".
void AppendMilliseconds(std::chrono::microseconds time, std::string& out) {
    // A negative time is shown as +0.000 ms. For 7046, us / 1000 gives 7 and the remainder 46 is
    // split into the digits 0, 4 and 6, so its leading zero is kept: +7.046 ms.
    const std::int64_t us = time.count() < 0 ? 0 : time.count();
    const auto fraction = static_cast<int>(us % 1000);
    out += '+';
    AppendNumber(us / 1000, out);
    const char digits[] = {'.', static_cast<char>('0' + fraction / 100),
                           static_cast<char>('0' + fraction / 10 % 10),
                           static_cast<char>('0' + fraction % 10), '\0'};
    out += digits;
    out += " ms";
}

// A JSON string stays valid UTF-8: each byte that is not part of a UTF-8 sequence becomes
// U+FFFD, so a reader never chokes on a line (the lossless bytes go beside it, as hex).
void AppendJsonString(std::string_view text, std::string& out) {
    out += '"';
    for (std::size_t at = 0; at < text.size();) {
        const char c = text[at];
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            out += "\\u00";
            hex::AppendHex(text.substr(at, 1), hex::Spacing::none, out);
        } else if (const std::size_t length = codepage::Utf8SequenceLength(text.substr(at));
                   length > 0) {
            out.append(text.substr(at, length));
            at += length;
            continue;
        } else {
            out += "\xEF\xBF\xBD";
        }
        ++at;
    }
    out += '"';
}

// A field of a text line stays on its line and shows every byte: a control character (a line
// break, an ESC a terminal would act on) and the backslash itself become \xNN.
void AppendTextField(std::string_view text, std::string& out) {
    // Escaping the backslash lets the output be read back in one way only: a tab gives \x09, while
    // those same four characters in the input come out with their backslash escaped. Bytes from
    // 0x80 up pass unchanged, which keeps UTF-8 names legible.
    for (std::size_t at = 0; at < text.size(); ++at) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x20 || byte == 0x7F || byte == '\\') {
            out += "\\x";
            hex::AppendHex(text.substr(at, 1), hex::Spacing::none, out);
        } else {
            out += text[at];
        }
    }
}

std::chrono::microseconds Micro(Clock::duration time) {
    return std::chrono::duration_cast<std::chrono::microseconds>(time);
}

const char* ClosedName(Summary::Closed closed) {
    switch (closed) {
        case Summary::Closed::nextRequest:
            return "next request";
        case Summary::Closed::portOpened:
            return "port opened";
        case Summary::Closed::end:
            return "end";
        case Summary::Closed::complete:
            return "complete";
        case Summary::Closed::interrupted:
            return "interrupted";
        // timeout leaves the switch for the return below it, which also gives a name to a value
        // outside the enumeration.
        case Summary::Closed::timeout:
            break;
    }
    return "timeout";
}

void AppendValues(const std::optional<std::vector<std::uint16_t>>& values, std::string& out) {
    // No list and an empty list stay apart: the first is null, the second []. The values 7 and 8
    // give [7,8].
    if (!values) {
        out += "null";
        return;
    }
    out += '[';
    for (std::size_t i = 0; i < values->size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        AppendNumber((*values)[i], out);
    }
    out += ']';
}

// The fields every JSON object of an entry or a summary begins with.
void AppendJsonHead(const char* type, const port::TapTime& at, Clock::duration sinceOpen,
                    const PortPeriod& period, std::string& out) {
    // The object is left open and without a trailing comma, so each caller goes on with a comma
    // and its next key and writes the closing brace itself. type goes in unescaped, so it must be
    // a plain word.
    out += "{\"type\":\"";
    out += type;
    out += "\",\"time\":\"";
    AppendWallTime(at.wall, true, out);
    out += "\",\"since_open_us\":";
    AppendNumber(Micro(sinceOpen).count(), out);
    out += ",\"port\":";
    AppendJsonString(period.opening.portName, out);
    out += ",\"device\":";
    AppendJsonString(period.opening.path, out);
    // This key is there only when the path is not UTF-8, so a reader that needs the exact path
    // should look for it before device.
    if (!codepage::IsUtf8(period.opening.path)) {
        out += ",\"device_hex\":\"";
        hex::AppendHex(period.opening.path, hex::Spacing::none, out);
        out += '"';
    }
}

void AppendTextHead(const port::TapTime& at, const PortPeriod& period, const char* direction,
                    std::string& out) {
    AppendWallTime(at.wall, false, out);
    out += "  ";
    AppendTextField(period.opening.portName, out);
    out += "  ";
    out += direction;
    out += "  ";
}

const PortPeriod& PeriodOf(const PortPeriod* period) {
    // A record without a period still gets a full head, made from the defaults of kNone. A given
    // period is returned by reference, so it must stay alive while the line is made.
    static const PortPeriod kNone{};
    return period != nullptr ? *period : kNone;
}

void AppendJsonStringOrNull(std::string_view text, std::string& out) {
    if (text.empty()) {
        out += "null";
    } else {
        AppendJsonString(text, out);
    }
}

void AppendServedJson(const ServedPart& served, std::string& out) {
    out += ",\"outcome\":";
    AppendJsonString(served.outcome, out);
    // The request's text goes under meaning, since AppendSummary has already written the request's
    // number under the key request in the same object.
    out += ",\"meaning\":";
    AppendJsonString(served.request, out);
    out += ",\"answer\":";
    AppendJsonStringOrNull(served.answer, out);
    out += ",\"fault\":";
    AppendJsonStringOrNull(served.fault, out);
}

// "  answered  unit 1 read-holding 0-1: values 7 8  fault crc-bad"
void AppendServedText(const ServedPart& served, std::string& out) {
    out += "  ";
    out += served.outcome;
    out += "  ";
    AppendTextField(served.request, out);
    if (!served.answer.empty()) {
        out += ": ";
        AppendTextField(served.answer, out);
    }
    if (!served.fault.empty()) {
        out += "  fault ";
        AppendTextField(served.fault, out);
    }
}

}  // namespace

Format FormatFor(std::string_view path) {
    // The test is case-sensitive and looks at the end alone: run.jsonl gives JSON, while run.JSONL
    // and run.jsonl.txt give text.
    return path.ends_with(".jsonl") ? Format::json : Format::text;
}

void AppendWallTime(std::chrono::system_clock::time_point at, bool iso, std::string& out) {
    const auto micros =
        std::chrono::floor<std::chrono::microseconds>(at.time_since_epoch()).count();
    auto seconds = static_cast<std::time_t>(micros / 1'000'000);
    auto fraction = micros % 1'000'000;
    // Division cuts towards zero, so a time before 1970 can leave a negative fraction: -1
    // microsecond gives 0 seconds and -1, which become -1 seconds and 999,999.
    if (fraction < 0) {
        fraction += 1'000'000;
        --seconds;
    }
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char text[64];
    const long offset = local.tm_gmtoff / 60;
    // The sign is printed on its own, so hours and minutes must come from the absolute value: -210
    // minutes give -03:30, where dividing -210 itself would put a second minus before the 30.
    const long offsetAbs = offset < 0 ? -offset : offset;
    const int length =
        std::snprintf(text, sizeof text,
                      iso ? "%04d-%02d-%02dT%02d:%02d:%02d.%06ld%c%02ld:%02ld"
                          : "%04d-%02d-%02d %02d:%02d:%02d.%06ld %c%02ld:%02ld",
                      local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                      local.tm_min, local.tm_sec, static_cast<long>(fraction),
                      offset < 0 ? '-' : '+', offsetAbs / 60, offsetAbs % 60);
    out.append(text, static_cast<std::size_t>(length));
}

void AppendCaptureStart(Format format, std::chrono::system_clock::time_point at, std::string& out) {
    if (format == Format::json) {
        out += "{\"type\":\"capture\",\"time\":\"";
        AppendWallTime(at, true, out);
        out += "\"}\n";
        return;
    }
    out += "# ";
    AppendWallTime(at, false, out);
    out += "  capture started\n";
}

namespace {

const char* OnOff(bool on) {
    return on ? "on" : "off";
}

const char* TrueFalse(bool on) {
    return on ? "true" : "false";
}

// Flow, modem lines and RS-485 where they differ from the plain port, as the options name them.
void AppendControlText(const port::LineControl& control, std::string& out) {
    if (control.flow != port::Flow::none) {
        out += "  flow ";
        out += line::FlowName(control.flow);
    }
    // dtr and rts are optional: an unset one adds nothing, while a set one is written even when it
    // is off. With dtr false and rts unset, only DTR off appears.
    if (control.dtr) {
        out += "  DTR ";
        out += OnOff(*control.dtr);
    }
    if (control.rts) {
        out += "  RTS ";
        out += OnOff(*control.rts);
    }
    const port::Rs485Mode& rs485 = control.rs485;
    if (rs485.enabled) {
        out += "  RS-485 ";
        out += line::Rs485Text(rs485);
    }
}

void AppendControlJson(const port::LineControl& control, std::string& out) {
    // Keys for plain settings are left out, not written as null, so a missing flow means none and
    // a missing dtr or rts means that no state was given.
    if (control.flow != port::Flow::none) {
        out += ",\"flow\":\"";
        out += line::FlowName(control.flow);
        out += '"';
    }
    if (control.dtr) {
        out += ",\"dtr\":";
        out += TrueFalse(*control.dtr);
    }
    if (control.rts) {
        out += ",\"rts\":";
        out += TrueFalse(*control.rts);
    }
    const port::Rs485Mode& rs485 = control.rs485;
    if (rs485.enabled) {
        out += ",\"rs485\":{\"rts_on_send\":";
        out += TrueFalse(rs485.rtsOnSend);
        out += ",\"rts_after_send\":";
        out += TrueFalse(rs485.rtsAfterSend);
        out += ",\"delay_before_ms\":";
        AppendNumber(rs485.delayBeforeSend, out);
        out += ",\"delay_after_ms\":";
        AppendNumber(rs485.delayAfterSend, out);
        out += ",\"rx_during_tx\":";
        out += TrueFalse(rs485.rxDuringTx);
        out += '}';
    }
}

}  // namespace

void AppendPortOpened(Format format, const PortPeriod& period, std::string& out) {
    const port::TapOpening& opening = period.opening;
    // Nothing carries a raw TCP port's line settings: the record shows none.
    const bool raw = os::IsRawNetworkPath(opening.path);
    if (format == Format::json) {
        AppendJsonHead("open", period.openedAt, Clock::duration(0), period, out);
        // The raw branch closes the object itself and must return, or the line settings would
        // follow the closing brace.
        if (raw) {
            out += period.serving ? ",\"raw_bytes\":true,\"serving\":true}\n"
                                  : ",\"raw_bytes\":true}\n";
            return;
        }
        out += ",\"baud\":";
        AppendNumber(opening.baud, out);
        out += ",\"parity\":\"";
        out += line::SpellingOf(opening.parity).name;
        out += "\",\"data_bits\":";
        AppendNumber(opening.dataBits, out);
        out += ",\"stop_bits\":";
        AppendNumber(opening.stopBits, out);
        AppendControlJson(opening.control, out);
        out += period.serving ? ",\"serving\":true}\n" : "}\n";
        return;
    }
    out += "# ";
    AppendWallTime(period.openedAt.wall, false, out);
    out += "  ";
    AppendTextField(opening.portName, out);
    out += "  opened ";
    AppendTextField(opening.path, out);
    if (raw) {
        out += period.serving ? "  raw bytes  serving\n" : "  raw bytes\n";
        return;
    }
    out += "  ";
    // Data bits, parity letter and stop bits run together: a baud of 9600 with 8, N and 1 gives
    // 9600 8N1.
    AppendNumber(opening.baud, out);
    out += ' ';
    AppendNumber(opening.dataBits, out);
    out += line::SpellingOf(opening.parity).letter;
    AppendNumber(opening.stopBits, out);
    AppendControlText(opening.control, out);
    out += period.serving ? "  serving\n" : "\n";
}

void AppendEntry(Format format, const Entry& entry, std::string& out) {
    const bool tx = entry.direction == Entry::Direction::tx;
    const PortPeriod& period = PeriodOf(entry.port);
    if (format == Format::json) {
        AppendJsonHead(tx ? "TX" : "RX", entry.at, entry.sinceOpen, period, out);
        out += ",\"bytes\":\"";
        hex::AppendHex(entry.bytes, hex::Spacing::none, out);
        out += "\",\"request\":";
        // Request 0 stands for no request: null here, and unsolicited in the text of a received
        // entry when the port is not serving.
        if (entry.request == 0) {
            out += "null";
        } else {
            AppendNumber(static_cast<std::int64_t>(entry.request), out);
        }
        // The last key depends on the kind of entry: typed for a sent one, echo for one received
        // while serving, after_us for other received ones. Serving is tested before request 0, so
        // a serving port never gives after_us.
        if (tx) {
            out += entry.typed ? ",\"typed\":true}\n" : ",\"typed\":false}\n";
        } else if (period.serving) {
            out += entry.echo ? ",\"echo\":true}\n" : ",\"echo\":false}\n";
        } else if (entry.request == 0) {
            out += ",\"after_us\":null}\n";
        } else {
            out += ",\"after_us\":";
            AppendNumber(entry.sinceRequest.count(), out);
            out += "}\n";
        }
        return;
    }
    AppendTextHead(entry.at, period, tx ? "TX" : "RX", out);
    hex::AppendHex(entry.bytes, hex::Spacing::between, out);
    if (tx) {
        out += entry.typed ? "  typed\n" : "\n";
    } else if (period.serving) {
        out += entry.echo ? "  echo of request " : "  request ";
        AppendNumber(static_cast<std::int64_t>(entry.request), out);
        out += '\n';
    } else if (entry.request == 0) {
        out += "  unsolicited\n";
    } else {
        // A sinceRequest of 7546 is +7.546 ms here and an after_us of 7546 in JSON; a negative one
        // is raised to zero only here.
        out += "  ";
        AppendMilliseconds(entry.sinceRequest, out);
        out += '\n';
    }
}

void AppendSummary(Format format, const Summary& summary, std::string& out) {
    const PortPeriod& period = PeriodOf(summary.port);
    const modbus::Judgement& judgement = summary.judgement;
    if (format == Format::json) {
        AppendJsonHead("summary", summary.at, summary.sinceOpen, period, out);
        out += ",\"request\":";
        AppendNumber(static_cast<std::int64_t>(summary.request), out);
        out += ",\"received\":";
        AppendNumber(static_cast<std::int64_t>(summary.received), out);
        out += summary.echo ? ",\"echo\":true" : ",\"echo\":false";
        out += ",\"reply_us\":";
        if (summary.replyTime) {
            AppendNumber(summary.replyTime->count(), out);
        } else {
            out += "null";
        }
        out += ",\"verdict\":";
        if (judgement.verdict.empty()) {
            out += "null";
        } else {
            AppendJsonString(judgement.verdict, out);
        }
        out += ",\"exception\":";
        if (judgement.exception) {
            AppendNumber(*judgement.exception, out);
        } else {
            out += "null";
        }
        out += ",\"values\":";
        AppendValues(judgement.values, out);
        out += ",\"closed\":\"";
        out += ClosedName(summary.closed);
        out += '"';
        // Without served its four keys are absent, whereas an empty answer or fault inside it is
        // written as null.
        if (summary.served != nullptr) {
            AppendServedJson(*summary.served, out);
        }
        out += "}\n";
        return;
    }
    AppendTextHead(summary.at, period, "==", out);
    out += "request ";
    AppendNumber(static_cast<std::int64_t>(summary.request), out);
    out += "  ";
    AppendNumber(static_cast<std::int64_t>(summary.received), out);
    out += summary.received == 1 ? " byte" : " bytes";
    out += summary.echo ? "  echo yes" : "  echo no";
    if (summary.replyTime) {
        out += "  reply ";
        AppendMilliseconds(*summary.replyTime, out);
    }
    // The verdict comes first: how the request closed is named only when there is no verdict and
    // it was interrupted, while JSON gives closed each time.
    if (!judgement.verdict.empty()) {
        out += "  ";
        AppendTextField(judgement.verdict, out);
    } else if (summary.closed == Summary::Closed::interrupted) {
        out += "  interrupted";
    }
    if (summary.served != nullptr) {
        AppendServedText(*summary.served, out);
    }
    out += '\n';
}

}  // namespace record
