#pragma once
// The program's command line: its own options, and Qt's, which are accepted here so that
// QApplication can take them later (-platform offscreen, -style ...).

#include <QString>
#include <QStringList>
#include <array>
#include <optional>
#include <string>

#include "devices/PortPath.h"

namespace commandline {

struct CommandLine {
    bool help = false;
    bool version = false;
    bool listPorts = false;
    bool probe = false;          // --list-ports connects to the network ports
    devices::ComPaths comPaths;  // --com1 .. --com4
    std::string capturePath;     // --capture; empty: none
    QString helpText;            // set with help
};

// arguments[0] is the program's name. Without a result, problem is the one line that says what
// is wrong ("Unknown option 'frobnicate'.").
std::optional<CommandLine> ReadCommandLine(const QStringList& arguments, QString& problem);

}  // namespace commandline
