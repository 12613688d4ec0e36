#include "planrun/PlanFromCapture.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <vector>

#include "hex/Hex.h"
#include "plan/TomlText.h"

namespace planrun {
namespace {

// The value of "key" in one of the capture's own JSON lines: a string (its escapes undone) or
// the text of a number, true, false or null.
std::optional<std::string> Field(const std::string& line, const std::string& key) {
    const std::string head = "\"" + key + "\":";
    const auto at = line.find(head);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    std::size_t i = at + head.size();
    std::string value;
    if (i < line.size() && line[i] == '"') {
        for (++i; i < line.size() && line[i] != '"'; ++i) {
            if (line[i] == '\\' && i + 1 < line.size()) {
                ++i;
            }
            value += line[i];
        }
        return value;
    }
    while (i < line.size() && line[i] != ',' && line[i] != '}') {
        value += line[i++];
    }
    return value;
}

std::vector<std::uint8_t> Bytes(const std::string& hexText) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hexText.size(); i += 2) {
        bytes.push_back(
            static_cast<std::uint8_t>(std::strtoul(hexText.substr(i, 2).c_str(), nullptr, 16)));
    }
    return bytes;
}

std::string Spaced(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    hex::AppendHex(bytes, hex::Spacing::between, out);
    return out;
}

struct Request {
    std::vector<std::uint8_t> sent;
    std::vector<std::uint8_t> received;
    std::string verdict;    // the capture's, "" for none
    std::string exception;  // the code of an exception reply, "" for none
    bool skipped = false;   // a slave's request that no master can ask again as it came
};

// One line of a slave's capture: each frame it heard (RX) is a request, what it sent back (TX)
// its reply, and a request it did not answer expects none but a broadcast's.
void TakeServed(const std::string& line, std::uint64_t number, std::vector<std::uint64_t>& order,
                std::map<std::uint64_t, Request>& requests) {
    const auto type = Field(line, "type");
    if (type == "RX" && Field(line, "echo") == "true") {
        return;  // the slave's own: what the master's line does, it does not tell
    }
    if (type == "RX" && number > 0) {
        order.push_back(number);
        requests[number].sent = Bytes(Field(line, "bytes").value_or(""));
    } else if (type == "TX" && requests.count(number) > 0) {
        const auto bytes = Bytes(Field(line, "bytes").value_or(""));
        Request& got = requests[number];
        got.received.insert(got.received.end(), bytes.begin(), bytes.end());
    } else if (type == "summary" && requests.count(number) > 0) {
        Request& got = requests[number];
        const auto exception = Field(line, "exception");
        got.exception = exception && *exception != "null" ? *exception : "";
        got.verdict = Field(line, "outcome") == "broadcast" ? "" : "no reply";
        // It came while a reply went out: asked again, one after another, it would be answered.
        got.skipped = Field(line, "meaning") == "ignored: came while answering";
    }
}

bool StartsWith(const std::vector<std::uint8_t>& bytes, const std::vector<std::uint8_t>& head) {
    return bytes.size() >= head.size() && std::equal(head.begin(), head.end(), bytes.begin());
}

}  // namespace

std::string PlanFromCapture(const std::string& path, std::string& plan) {
    if (!path.ends_with(".jsonl")) {
        return path + ": --plan-from reads a JSON Lines capture (.jsonl)";
    }
    std::ifstream in(path);
    if (!in) {
        return path + ": cannot be read";
    }
    std::string open;
    bool serving = false;
    std::vector<std::uint64_t> order;
    std::map<std::uint64_t, Request> requests;
    for (std::string line; std::getline(in, line);) {
        const auto type = Field(line, "type");
        const auto request = Field(line, "request");
        const std::uint64_t number = request ? std::strtoull(request->c_str(), nullptr, 10) : 0;
        if (type == "open" && open.empty()) {
            open = line;
            serving = Field(line, "serving") == "true";
        } else if (serving) {
            TakeServed(line, number, order, requests);
        } else if (type == "TX" && number > 0 && Field(line, "typed") != "true") {
            order.push_back(number);
            requests[number].sent = Bytes(Field(line, "bytes").value_or(""));
        } else if (type == "RX" && number > 0 && requests.count(number) > 0) {
            const auto bytes = Bytes(Field(line, "bytes").value_or(""));
            Request& got = requests[number];
            got.received.insert(got.received.end(), bytes.begin(), bytes.end());
        } else if (type == "summary" && requests.count(number) > 0) {
            const auto verdict = Field(line, "verdict");
            requests[number].verdict = verdict && *verdict != "null" ? *verdict : "";
            const auto exception = Field(line, "exception");
            requests[number].exception = exception && *exception != "null" ? *exception : "";
        }
    }
    std::erase_if(order, [&](std::uint64_t n) { return requests[n].skipped; });
    if (order.empty()) {
        return path + ": the capture holds no request";
    }
    // A line that echoes shows it by a copy with more after it.
    const bool echoes = !serving && std::any_of(order.begin(), order.end(), [&](std::uint64_t n) {
        const Request& r = requests[n];
        return StartsWith(r.received, r.sent) && r.received.size() > r.sent.size();
    });
    const auto slash = path.rfind('/');
    const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    plan = "# Made by morvik --plan-from " + file +
           ": each request of the capture, expecting the reply it got.\n";
    plan += "name = " + plan::TomlString("replay of " + file) + "\n";
    if (!open.empty()) {
        const std::string port = Field(open, "port").value_or("");
        const bool com = port.size() == 4 && port.rfind("COM", 0) == 0;
        if (!serving) {  // a slave's port is not where its master asks from
            plan +=
                "port = " + plan::TomlString(com ? port : Field(open, "device").value_or(port)) +
                "\n";
        }
        for (const auto& [key, name] :
             {std::pair{"baud", "baud"}, std::pair{"data_bits", "data-bits"},
              std::pair{"stop_bits", "stop-bits"}}) {
            if (const auto value = Field(open, key)) {
                plan += std::string(name) + " = " + *value + "\n";
            }
        }
        if (const auto parity = Field(open, "parity")) {
            plan += "parity = " + plan::TomlString(*parity) + "\n";
        }
    }
    if (serving) {
        plan += "echo = \"auto\"  # a slave's capture does not show the master's line\n";
    } else {
        plan += std::string("echo = \"") + (echoes ? "yes" : "no") + "\"\n";
    }
    for (const std::uint64_t n : order) {
        const Request& r = requests[n];
        plan += "\n[[step]]\nname = \"request " + std::to_string(n) + "\"\nsend = \"" +
                Spaced(r.sent) + "\"\n";
        std::vector<std::uint8_t> reply = r.received;
        if (echoes && StartsWith(reply, r.sent)) {
            reply.erase(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(r.sent.size()));
        }
        if (!r.exception.empty()) {
            plan += "expect-exception = " + r.exception + "\n";  // the judge's verdict, not bytes
        } else if (!reply.empty()) {
            plan += "expect = \"" + Spaced(reply) + "\"\n";
        } else if (!r.verdict.empty()) {
            plan += "expect-verdict = " + plan::TomlString(r.verdict) + "\n";
        }
    }
    return "";
}

}  // namespace planrun
