#pragma once
// The rows of an InfluxDB /query answer (JSON), one string a row: "name=value" and a tab for
// each column, sorted by name, the values as Python's json module writes them.

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "Command.h"
#include "TempFolder.h"
#include "TextFile.h"

namespace testsupport {

inline std::vector<std::string> InfluxRows(const std::string& answer) {
    const TempFolder folder("morvik-influx-rows");
    const std::string path = folder.Path() + "/answer.json";
    std::ofstream(path) << answer;
    const std::string command =
        "python3 -c 'import sys, json\n"
        "for r in json.load(open(sys.argv[1]))[\"results\"]:\n"
        "    for s in r.get(\"series\", []):\n"
        "        for v in s[\"values\"]:\n"
        "            row = sorted(zip(s[\"columns\"], v))\n"
        "            print(\"\".join(c + \"=\" + json.dumps(x) + \"\\t\" for c, x in row))' " +
        path + " 2>&1";
    return Lines(RunCommand(command).out);
}

// How many of rows hold each of parts.
inline std::size_t RowsWith(const std::vector<std::string>& rows,
                            const std::vector<std::string>& parts) {
    return static_cast<std::size_t>(std::count_if(rows.begin(), rows.end(), [&](const auto& row) {
        return std::all_of(parts.begin(), parts.end(), [&](const std::string& part) {
            return row.find(part) != std::string::npos;
        });
    }));
}

// Text as Python's json.dumps writes a string, and as the Prometheus text format quotes a
// label's value: the same three escapes, for the names the tests use.
inline std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (const char ch : text) {
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += ch;
        } else if (ch == '\n') {
            out += "\\n";
        } else {
            out += ch;
        }
    }
    return out + '"';
}

}  // namespace testsupport
