// The window program, which the command morvik becomes for everything but --send. Start-up:
// the checksum table, the command line, the application, the main window, the hidden port dialog
// with its defaults, then the message loop, which shows the main window.
//
// The command line is read before any window exists, so --help, --version, --list-ports and a
// bad option work without a display (over ssh, in a script).

#include <sys/stat.h>

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>

#include "Artwork.h"
#include "CommandLine.h"
#include "LayoutScale.h"
#include "Messages.h"
#include "NewMain.h"
#include "Params.h"
#include "PortTable.h"
#include "checksum/CRC16.h"
#include "devices/ComPorts.h"
#include "line/Settings.h"
#include "port/NetworkProbe.h"
#include "posix/NetworkPath.h"
#include "posix/StandardDescriptors.h"

namespace {

constexpr int kUsageError = 2;

void Say(FILE* stream, const QString& text) {
    (void)std::fputs(text.toLocal8Bit().constData(), stream);
}

void WarnOfMissingPaths(const commandline::CommandLine& line) {
    for (int n = 1; n <= devices::kComCount; ++n) {
        const std::string& path = line.comPaths[n - 1];
        struct stat status {};
        if (os::IsNetworkPath(path)) {
            std::string problem;
            if (!os::ParseNetworkPath(path, problem)) {
                (void)std::fprintf(stderr, "Morvik: COM%d: %s is not a network port: %s\n", n,
                                   path.c_str(), problem.c_str());
            }
        } else if (!path.empty() && ::stat(path.c_str(), &status) != 0) {
            (void)std::fprintf(stderr,
                               "Morvik: %s does not exist (yet); COM%d opens it once it does\n",
                               path.c_str(), n);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    os::EnsureStandardDescriptors();
    // A capture beyond the file size limit fails with EFBIG, as a full disk does, and is told
    // in its box: the limit's signal would end the window and the port's closing with it.
    (void)std::signal(SIGXFSZ, SIG_IGN);
    checksum::BuildCRCTable();
    QCoreApplication::setApplicationName(QString::fromLatin1(messages::kAppTitle));
    QCoreApplication::setApplicationVersion(QStringLiteral(MORVIK_VERSION));

    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    QString problem;
    const std::optional<commandline::CommandLine> line =
        commandline::ReadCommandLine(arguments, problem);
    if (!line) {
        Say(stderr, QStringLiteral("morvik: %1 (morvik --help lists the options)\n").arg(problem));
        return kUsageError;
    }
    if (line->help) {
        Say(stdout, line->helpText);
        return 0;
    }
    if (line->version) {
        std::printf("Morvik %s\nLicence: MIT (Expat)\n", MORVIK_VERSION);
        return 0;
    }
    WarnOfMissingPaths(*line);
    devices::ComPorts ports(
        devices::ComPorts::ForThisMachine(line->comPaths));  // before any thread
    if (line->listPorts) {
        ports.Refresh(std::time(nullptr));
        porttable::Probe probe;
        if (line->probe) {
            // The dialog's first settings.
            probe = [](const std::string& path) {
                const line::Settings& first = line::kDefaults;
                return port::ProbeNetworkPort(path, first.baud, first.parity, first.dataBits,
                                              first.stopBits);
            };
        }
        (void)std::fputs(porttable::PortTable(ports, probe).c_str(), stdout);
        return 0;
    }

    QApplication application(argc, argv);
    // A Wayland compositor matches the window to morvik.desktop by this (the dock's icon and
    // name); it would otherwise go by this program's file, morvik-window.
    QGuiApplication::setDesktopFileName(QStringLiteral("morvik"));
    QApplication::setWindowIcon(artwork::Icon("morvik"));
    QApplication::setFont(layout::WindowFont());

    TNewMainFRM mainWindow;
    NewMainFRM = &mainWindow;
    TParamsFRM params(&ports);  // FormCreate runs in its constructor
    ParamsFRM = &params;

    if (!line->capturePath.empty()) {
        mainWindow.Capture().Start(line->capturePath);
    }
    mainWindow.show();
    const int result = QApplication::exec();
    ParamsFRM = nullptr;
    NewMainFRM = nullptr;
    return result;
}
