// Start-up: the checksum table, the command line, the application, the main window, the hidden
// port dialog with its defaults, then the message loop, which shows the main window.
//
// The command line is read before any window exists, so --help, --version, --list-ports and a
// bad option work without a display (over ssh, in a script).

#include <sys/stat.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>

#include "Artwork.h"
#include "DesignMetrics.h"
#include "Messages.h"
#include "NewMain.h"
#include "Params.h"
#include "checksum/CRC16.h"
#include "devices/ComNumberFile.h"
#include "devices/ComPorts.h"

namespace {

constexpr int kUsageError = 2;

struct CommandLine {
    bool help = false;
    bool version = false;
    bool listPorts = false;
    std::array<std::string, devices::kComCount> comPaths;
    QString helpText;
};

void Say(FILE* stream, const QString& text) {
    (void)std::fputs(text.toLocal8Bit().constData(), stream);
}

// Qt's own options, which QApplication takes from the command line later; they are accepted here
// so that they keep working.
void AcceptQtOptions(QCommandLineParser& parser) {
    for (const char* name :
         {"platform", "platformpluginpath", "platformtheme", "plugin", "display", "geometry",
          "qwindowgeometry", "qwindowicon", "qwindowtitle", "style", "stylesheet", "session"}) {
        QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const char* name : {"reverse", "widgetcount", "nograb", "dograb", "sync"}) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
}

// The command line, or the one line that says what is wrong with it.
std::optional<CommandLine> ReadCommandLine(int argc, char** argv, QString& problem) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Sends requests to a device on a serial line (COM1 to COM4) and shows its answers."));
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Shows these options and ends."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Shows the version and the licence and ends."));
    const QCommandLineOption listPorts(
        QStringLiteral("list-ports"),
        QStringLiteral("Lists COM1 to COM4: the device each opens, why, whether it is present and "
                       "what it is; then ends."));
    parser.addOption(help);
    parser.addOption(version);
    parser.addOption(listPorts);
    std::array<QCommandLineOption, devices::kComCount> comOptions{
        QCommandLineOption(QStringLiteral("com1")), QCommandLineOption(QStringLiteral("com2")),
        QCommandLineOption(QStringLiteral("com3")), QCommandLineOption(QStringLiteral("com4"))};
    for (int n = 1; n <= devices::kComCount; ++n) {
        QCommandLineOption& option = comOptions[n - 1];
        option.setValueName(QStringLiteral("PATH"));
        option.setDescription(
            QStringLiteral("The device COM%1 opens, before $MORVIK_COM%1 and the kept number.")
                .arg(n));
        parser.addOption(option);
    }
    AcceptQtOptions(parser);

    const QString program = QString::fromLocal8Bit(argc > 0 ? argv[0] : "morvik");
    if (!parser.parse(arguments)) {
        problem = parser.errorText();
        return std::nullopt;
    }
    if (!parser.positionalArguments().isEmpty()) {
        problem = QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments()[0]);
        return std::nullopt;
    }
    CommandLine line;
    line.help = parser.isSet(help);
    line.version = parser.isSet(version);
    line.listPorts = parser.isSet(listPorts);
    for (int n = 1; n <= devices::kComCount; ++n) {
        const QStringList values = parser.values(comOptions[n - 1]);
        if (values.isEmpty()) {
            continue;
        }
        if (values.last().isEmpty()) {
            problem = QStringLiteral("--com%1 needs the path of a device.").arg(n);
            return std::nullopt;
        }
        line.comPaths[n - 1] = values.last().toStdString();
    }
    if (line.help) {
        line.helpText = parser.helpText().replace(QStringLiteral("<executable_name>"), program);
    }
    return line;
}

void WarnOfMissingPaths(const CommandLine& line) {
    for (int n = 1; n <= devices::kComCount; ++n) {
        const std::string& path = line.comPaths[n - 1];
        struct stat status {};
        if (!path.empty() && ::stat(path.c_str(), &status) != 0) {
            (void)std::fprintf(stderr,
                               "Morvik: %s does not exist (yet); COM%d opens it once it does\n",
                               path.c_str(), n);
        }
    }
}

// The table of --list-ports: one row a COM number, then the ports that hold none.
void ListPorts(const devices::ComPorts& ports) {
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
    const int width = static_cast<int>(deviceWidth);
    std::printf("%-4s  %-*s  %-11s  %-7s  %s\n", "Port", width, deviceHeading.c_str(), "Chosen by",
                "Present", "What it is");
    for (const auto& row : rows) {
        const std::string port = row.number == 0 ? "-" : "COM" + std::to_string(row.number);
        const std::string rule =
            row.number == 0 ? "no number" : devices::RuleName(row.path.rule, row.number);
        std::printf("%-4s  %-*s  %-11s  %-7s  %s\n", port.c_str(), width, row.path.path.c_str(),
                    rule.c_str(), row.present ? "yes" : "no", row.what.c_str());
    }
}

devices::ComPorts::Options PortOptions(const CommandLine& line) {
    devices::ComPorts::Options options;
    // Read before any thread exists.
    options.numberFile = devices::ComNumberFilePath(
        std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));  // NOLINT(concurrency-mt-unsafe)
    options.commandLine = line.comPaths;
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    checksum::BuildCRCTable();
    QCoreApplication::setApplicationName(QString::fromLatin1(messages::kAppTitle));
    QCoreApplication::setApplicationVersion(QStringLiteral(MORVIK_VERSION));

    QString problem;
    const std::optional<CommandLine> line = ReadCommandLine(argc, argv, problem);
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
    devices::ComPorts ports(PortOptions(*line));
    if (line->listPorts) {
        ports.Refresh(std::time(nullptr));
        ListPorts(ports);
        return 0;
    }

    QApplication application(argc, argv);
    QApplication::setWindowIcon(artwork::Icon("morvik"));
    QApplication::setFont(design::WindowFont());

    TNewMainFRM mainWindow;
    NewMainFRM = &mainWindow;
    TParamsFRM params(&ports);  // FormCreate runs in its constructor
    ParamsFRM = &params;

    mainWindow.show();
    const int result = QApplication::exec();
    ParamsFRM = nullptr;
    NewMainFRM = nullptr;
    return result;
}
