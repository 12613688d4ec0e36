/*
 * Builds the text in passes over one list of rows. The rows are gathered first, COM numbers before
 * unnumbered ports, because the device column can't be sized until each path is known. Network
 * rows are then completed from the probe, and each row is formatted by the same helper as the
 * heading, so the columns line up.
 */
#include "PortTable.h"

#include <algorithm>
#include <vector>

namespace porttable {
namespace {

// Columns two blanks apart; a text wider than its column pushes the rest along.
std::string Padded(std::string text, std::size_t width) {
    // The subtraction is unsigned, so without this test a text wider than its column would ask for
    // an enormous run of blanks.
    if (text.size() < width) {
        text.append(width - text.size(), ' ');
    }
    return text;
}

std::string Line(const std::string& port, std::size_t deviceWidth, const std::string& device,
                 const std::string& rule, const std::string& present, const std::string& what) {
    return Padded(port, 4) + "  " + Padded(device, deviceWidth) + "  " + Padded(rule, 11) + "  " +
           Padded(present, 7) + "  " + what + "\n";
}

}  // namespace

std::string PortTable(const devices::ComPorts& ports, const Probe& probe) {
    std::vector<devices::ComPorts::Row> rows;
    for (int n = 1; n <= devices::kComCount; ++n) {
        rows.push_back(ports.RowFor(n));
    }
    for (const devices::ComPorts::Row& row : ports.Unnumbered()) {
        rows.push_back(row);
    }
    const std::string deviceHeading = "Device";
    std::size_t deviceWidth = deviceHeading.size();
    for (const auto& row : rows) {
        deviceWidth = std::max(deviceWidth, row.path.path.size());
    }
    std::string table =
        Line("Port", deviceWidth, deviceHeading, "Chosen by", "Present", "What it is");
    // These rows are copies, so a probe's answer changes this table and not what ports holds.
    for (auto& row : rows) {
        if (row.network && probe) {
            const std::string problem = probe(row.path.path);
            row.present = problem.empty();
            row.what += problem.empty() ? ", answers" : ": " + problem;
        } else if (row.network) {
            row.what += ", not probed";
        }
    }
    for (const auto& row : rows) {
        const std::string port = row.number == 0 ? "-" : "COM" + std::to_string(row.number);
        const std::string rule =
            row.number == 0 ? "no number" : devices::RuleName(row.path.rule, row.number);
        const std::string device = row.path.path.empty() ? "-" : row.path.path;
        // An unprobed network port gets a dash, since its presence was never asked; with a probe,
        // present was rewritten above.
        const std::string present = row.network && !probe ? "-" : row.present ? "yes" : "no";
        table += Line(port, deviceWidth, device, rule, present, row.what);
    }
    return table;
}

}  // namespace porttable
