/*
 * Decides which serial adapter holds which COM number, and turns that table into tab-separated
 * text and back. An entry with an empty stableName is a free number. AssignNumbers() places the
 * adapters that were found and StampLastSeen() records when they were there; those times later
 * decide which absent adapter loses its number. RenderNumbers() and ParseNumbers() share one line
 * format, so a change to the fields has to be made in both.
 */
#include "devices/ComNumbers.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <sstream>

namespace devices {
namespace {

bool Present(const std::vector<SerialPort>& present, const std::string& stableName) {
    return std::any_of(present.begin(), present.end(),
                       [&](const SerialPort& port) { return port.stableName == stableName; });
}

// The pointer leads into numbers, so callers change the table through it. Free entries are
// skipped, or a port with an empty stable name would match one.
KeptNumber* HolderOf(ComNumbers& numbers, const std::string& stableName) {
    for (KeptNumber& kept : numbers) {
        if (!kept.stableName.empty() && kept.stableName == stableName) {
            return &kept;
        }
    }
    return nullptr;
}

// The free number, else the one whose adapter has been absent longest; null when all four
// adapters are present.
KeptNumber* NumberForNewcomer(ComNumbers& numbers, const std::vector<SerialPort>& present) {
    for (KeptNumber& kept : numbers) {
        if (kept.stableName.empty()) {
            return &kept;
        }
    }
    KeptNumber* oldest = nullptr;
    for (KeptNumber& kept : numbers) {
        // With absent adapters last seen at 100 and at 50, the one at 50 is replaced. On equal
        // times the strict comparison keeps the lower number.
        if (!Present(present, kept.stableName) &&
            (oldest == nullptr || kept.lastSeen < oldest->lastSeen)) {
            oldest = &kept;
        }
    }
    return oldest;
}

// Fields are separated by tabs and lines by newlines, so neither may stand in one.
std::string Field(std::string text) {
    for (char& c : text) {
        // The cast matters where char is signed: the bytes of UTF-8 letters would be negative
        // there, count as below 0x20 and be blanked.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            c = ' ';
        }
    }
    return text;
}

std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        // After the last tab, tab is npos and the length runs past the end, so substr() takes the
        // rest. Empty fields are kept: "a\t\tb" gives "a", "" and "b".
        fields.push_back(line.substr(start, tab - start));
        if (tab == std::string::npos) {
            return fields;
        }
        start = tab + 1;
    }
}

}  // namespace

std::string KeptName(const SerialPort& port) {
    if (port.kind != PortKind::usb) {
        return Describe(port);
    }
    SerialPort bare = port;
    // Only the copy loses its manufacturer; the port in the caller's list stays whole.
    bare.manufacturer.clear();
    return Describe(bare);
}

// Works on its own copy of the table and returns it, so the caller can compare old and new. Ports
// are served in the order of present, which decides who gets a number when too few are left.
ComNumbers AssignNumbers(ComNumbers numbers, const std::vector<SerialPort>& present,
                         std::int64_t now) {
    for (const SerialPort& port : present) {
        KeptNumber* kept = HolderOf(numbers, port.stableName);
        if (port.console) {
            // A system console holds no number; one it held earlier becomes free for the ports
            // after it in the list.
            if (kept != nullptr) {
                *kept = KeptNumber();
            }
            continue;
        }
        if (kept == nullptr) {
            kept = NumberForNewcomer(numbers, present);
            // Each number belongs to an adapter that is present, so this port goes without one.
            if (kept == nullptr) {
                continue;
            }
            kept->stableName = port.stableName;
            // Only a newcomer is stamped here. An adapter that already had a number keeps its old
            // time until StampLastSeen(), so a look alone does not change the table.
            kept->lastSeen = now;
        }
        kept->name = KeptName(port);
        kept->serialNumber = port.serialNumber;
    }
    return numbers;
}

void StampLastSeen(ComNumbers& numbers, const std::vector<std::string>& stableNames,
                   std::int64_t now) {
    for (const std::string& stableName : stableNames) {
        // Names that hold no number are passed over.
        if (KeptNumber* kept = HolderOf(numbers, stableName)) {
            kept->lastSeen = now;
        }
    }
}

int NumberOf(const ComNumbers& numbers, const SerialPort& port) {
    for (int i = 0; i < kComCount; ++i) {
        if (!numbers[i].stableName.empty() && numbers[i].stableName == port.stableName) {
            return i + 1;
        }
    }
    // Numbers run from 1, which leaves 0 to mean that the port has none.
    return 0;
}

std::string RenderNumbers(const ComNumbers& numbers) {
    std::string text =
        "# Morvik's COM numbers: number, device, last seen (seconds since 1970), name, serial "
        "number\n";
    for (int i = 0; i < kComCount; ++i) {
        const KeptNumber& kept = numbers[i];
        if (kept.stableName.empty()) {
            continue;
        }
        // The number is the index plus one, and a free number gets no line, so the file may go
        // from COM1 straight to COM3.
        text += "COM" + std::to_string(i + 1) + "\t" + Field(kept.stableName) + "\t" +
                std::to_string(kept.lastSeen) + "\t" + Field(kept.name) + "\t" +
                Field(kept.serialNumber) + "\n";
    }
    return text;
}

ParsedNumbers ParseNumbers(const std::string& text) {
    ParsedNumbers parsed;
    std::istringstream lines(text);
    std::string line;
    for (int lineNumber = 1; std::getline(lines, line); ++lineNumber) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();  // a file edited on Windows, or saved so by an editor
        }
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const std::vector<std::string> fields = SplitTabs(line);
        std::int64_t lastSeen = 0;
        // Name and serial number may be missing, hence three to five fields. The digit check also
        // guards the index below: "COM3" gives '3' - '1' = 2.
        const bool numberOk = fields.size() >= 3 && fields.size() <= 5 && fields[0].size() == 4 &&
                              fields[0].rfind("COM", 0) == 0 && fields[0][3] >= '1' &&
                              fields[0][3] < '1' + kComCount;
        bool ok = numberOk && !fields[1].empty() && fields[1][0] == '/';
        if (ok) {
            const char* end = fields[2].data() + fields[2].size();
            const auto result = std::from_chars(fields[2].data(), end, lastSeen);
            // The whole field has to be a number: "12x" parses as 12 but stops before the end, so
            // the line is refused.
            ok = result.ec == std::errc() && result.ptr == end && !fields[2].empty();
        }
        if (ok) {
            KeptNumber& kept = parsed.numbers[fields[0][3] - '1'];
            // A number or a device named twice: the first line stands.
            ok = kept.stableName.empty() && HolderOf(parsed.numbers, fields[1]) == nullptr;
            if (ok) {
                kept.stableName = fields[1];
                kept.lastSeen = lastSeen;
                kept.name = fields.size() > 3 ? fields[3] : "";
                kept.serialNumber = fields.size() > 4 ? fields[4] : "";
            }
        }
        if (!ok) {
            // Blank lines and comments are counted too, so this is the line number an editor
            // shows.
            parsed.badLines.push_back(lineNumber);
        }
    }
    return parsed;
}

}  // namespace devices
