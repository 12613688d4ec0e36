#include "CommandLine.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

namespace commandline {
namespace {

// Qt's own options, which QApplication takes from the command line later.
void AcceptQtOptions(QCommandLineParser& parser) {
    // These take a value. Without a value name the parser would see the second word of "-platform
    // offscreen" as a stray argument, and ReadCommandLine would refuse it.
    for (const char* name :
         {"platform", "platformpluginpath", "platformtheme", "plugin", "display", "geometry",
          "qwindowgeometry", "qwindowicon", "qwindowtitle", "style", "stylesheet", "session"}) {
        QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    // These stand alone; with a value name they would swallow the word that follows.
    for (const char* name : {"reverse", "widgetcount", "nograb", "dograb", "sync"}) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
}

}  // namespace

std::optional<CommandLine> ReadCommandLine(const QStringList& arguments, QString& problem) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Sends requests to a device on a serial line (COM1 to COM4) and shows its answers.\n"
        "Without a window: morvik --send REQUEST [options], a test plan with morvik --plan "
        "FILE (made of a capture with morvik --plan-from CAPTURE), a Modbus RTU slave with "
        "morvik --serve MAP, a bus monitor with morvik --monitor; morvik --send --help lists "
        "the options of each."));
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Shows these options and ends."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Shows the version and the licence and ends."));
    const QCommandLineOption listPorts(
        QStringLiteral("list-ports"),
        QStringLiteral("Lists COM1 to COM4: the device each opens, why, whether it is present and "
                       "what it is; then ends."));
    const QCommandLineOption probe(
        QStringLiteral("probe"),
        QStringLiteral("With --list-ports: connects to each network port (rfc2217://, tcp://) to "
                       "see whether it answers. The server then opens its serial port and "
                       "raises DTR, which resets some boards."));
    parser.addOption(help);
    parser.addOption(version);
    parser.addOption(listPorts);
    parser.addOption(probe);
    const QCommandLineOption capture(
        QStringLiteral("capture"),
        QStringLiteral("Captures every byte sent and received into FILE from the start, with "
                       "times, reply times and CRC verdicts (JSON Lines when it ends in .jsonl); "
                       "an existing file is appended to."),
        QStringLiteral("FILE"));
    parser.addOption(capture);
    std::array<QCommandLineOption, devices::kComCount> comOptions{
        QCommandLineOption(QStringLiteral("com1")), QCommandLineOption(QStringLiteral("com2")),
        QCommandLineOption(QStringLiteral("com3")), QCommandLineOption(QStringLiteral("com4"))};
    for (int n = 1; n <= devices::kComCount; ++n) {
        QCommandLineOption& option = comOptions[n - 1];
        option.setValueName(QStringLiteral("PATH"));
        option.setDescription(
            QStringLiteral("The device COM%1 opens, before $MORVIK_COM%1 and the kept number: a "
                           "path, rfc2217://HOST:PORT or tcp://HOST:PORT.")
                .arg(n));
        parser.addOption(option);
    }
    AcceptQtOptions(parser);

    const QString program = arguments.isEmpty() ? QStringLiteral("morvik") : arguments.front();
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
    line.probe = parser.isSet(probe);
    if (line.probe && !line.listPorts) {
        problem = QStringLiteral("--probe goes with --list-ports.");
        return std::nullopt;
    }
    if (parser.isSet(capture)) {
        line.capturePath = parser.value(capture).toStdString();
        if (line.capturePath.empty()) {
            problem = QStringLiteral("--capture needs the name of a file.");
            return std::nullopt;
        }
    }
    for (int n = 1; n <= devices::kComCount; ++n) {
        const QStringList values = parser.values(comOptions[n - 1]);
        if (values.isEmpty()) {
            continue;
        }
        const std::string taken =
            devices::TakeComPath(n, values.last().toStdString(), line.comPaths);
        if (!taken.empty()) {
            problem = QString::fromStdString(taken) + QLatin1Char('.');
            return std::nullopt;
        }
    }
    if (line.help) {
        line.helpText = parser.helpText().replace(QStringLiteral("<executable_name>"), program);
    }
    return line;
}

}  // namespace commandline
