#pragma once
// A JUnit file as Python's xml.etree reads it, for a test to compare line by line.

#include <cstdio>
#include <string>

namespace consoletest {

// The suite's tag, name and counts, then one line a testcase: its name, its time, and
// "failure: MESSAGE" or "skipped" when it has one; a file that does not parse gives
// Python's error instead.
inline std::string ReadJunit(const std::string& path) {
    const std::string command =
        "python3 -c 'import sys, xml.etree.ElementTree as E\n"
        "s = E.parse(sys.argv[1]).getroot()\n"
        "print(s.tag, s.get(\"name\"), s.get(\"tests\"), s.get(\"failures\"), "
        "s.get(\"skipped\"))\n"
        "for c in s.findall(\"testcase\"):\n"
        "    f = c.find(\"failure\")\n"
        "    k = c.find(\"skipped\")\n"
        "    print(c.get(\"name\"), c.get(\"time\"), \"failure: \" + f.get(\"message\") if f "
        "is not None else \"skipped\" if k is not None else \"passed\")' " +
        path + " 2>&1";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
            out.append(buffer, n);
        }
        ::pclose(pipe);
    }
    return out;
}

}  // namespace consoletest
