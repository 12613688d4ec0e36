#pragma once
// A JUnit file as Python's xml.etree reads it, for a test to compare line by line.

#include <string>

#include "support/Command.h"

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
    return testsupport::RunCommand(command).out;
}

// The suite's name and its tests, failures, errors and skipped, then one line a testcase:
// "name|classname|passed", or "|failure|MESSAGE", "|skipped|MESSAGE", "|error|MESSAGE";
// "missing" when there is no file.
inline std::string ReadJunitOutcomes(const std::string& path) {
    return testsupport::RunCommand(
               "python3 -c 'import os, sys, xml.etree.ElementTree as E\n"
               "if not os.path.exists(sys.argv[1]): print(\"missing\"); sys.exit()\n"
               "s = E.parse(sys.argv[1]).getroot()\n"
               "print(s.get(\"name\"), s.get(\"tests\"), s.get(\"failures\"), "
               "s.get(\"errors\"), s.get(\"skipped\"))\n"
               "for c in s.findall(\"testcase\"):\n"
               "    k = [e for e in c if e.tag in (\"failure\", \"skipped\", \"error\")]\n"
               "    print(c.get(\"name\") + \"|\" + c.get(\"classname\") + \"|\" + "
               "(k[0].tag + \"|\" + k[0].get(\"message\") if k else \"passed\"))' " +
               path + " 2>&1")
        .out;
}

}  // namespace consoletest
