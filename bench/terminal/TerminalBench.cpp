// Appends hex lines of 16 bytes, alternately bold red and regular green as the rendering of a
// request and its answer does, to the terminal widget and to Qt's two text editors, then
// repaints the full terminal. Prints each one's figures and their ratios against QTextEdit.
// Each widget runs in a child process of its own so that its memory is measured alone.
//
//   terminal_bench [--lines N] [--reference-lines N]

#include <unistd.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/TerminalView.h"

namespace {

constexpr int Window = 10'000;    // lines in the first and the last measured stretch
constexpr int PumpEvery = 1'000;  // the event loop gets a turn this often, as between arrivals
constexpr int LineChars = 48;
constexpr int Repaints = 30;

struct Result {
    QString name;
    int lines = 0;
    double firstMs = 0;
    double lastMs = 0;
    double bytesPerLine = 0;  // resident memory per line beyond its 48 characters
    double repaintMs = 0;     // median full repaint of the visible terminal
};

double ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

std::vector<std::string> HexLines() {
    std::vector<std::string> lines;
    std::uint32_t seed = 12345;
    for (int i = 0; i < 1024; ++i) {
        std::string line;
        for (int b = 0; b < 16; ++b) {
            seed = seed * 1103515245 + 12345;
            char hex[4];
            std::snprintf(hex, sizeof hex, "%02X ", (seed >> 16) & 0xFF);
            line += hex;
        }
        lines.push_back(line);
    }
    return lines;
}

QFont TerminalFont() {
    QFont font(QStringLiteral("Courier New"));
    font.setPixelSize(12);
    font.setStyleHint(QFont::TypeWriter);
    return font;
}

// A widget under test: how to add one line to it, and its scroll area.
struct Subject {
    QAbstractScrollArea* widget;
    std::function<void(const std::string&, bool tx)> append;
};

// QTextEdit and QPlainTextEdit: a cursor kept at the end inserts a block in the line's format.
template <typename Editor>
Subject EditorSubject(Editor* editor) {
    editor->setFont(TerminalFont());
    auto cursor = std::make_shared<QTextCursor>(editor->document());
    cursor->movePosition(QTextCursor::End);
    auto first = std::make_shared<bool>(true);
    return {editor, [cursor, first](const std::string& line, bool tx) {
                QTextCharFormat format;
                format.setFontWeight(tx ? QFont::Bold : QFont::Normal);
                format.setForeground(tx ? QColor(255, 0, 0) : QColor(0, 128, 0));
                if (!*first) {
                    cursor->insertBlock();
                }
                *first = false;
                cursor->insertText(QString::fromLatin1(line.data(), line.size()), format);
            }};
}

Subject TerminalSubject(TerminalView* view) {
    return {view, [view](const std::string& line, bool tx) {
                view->SetSelBold(tx);
                view->SetSelColour(tx ? exchange::TxColour : exchange::RxColour);
                view->AddLine(line);
            }};
}

void FollowEnd(QAbstractScrollArea* widget) {
    QCoreApplication::processEvents();
    widget->verticalScrollBar()->setValue(widget->verticalScrollBar()->maximum());
}

Result Measure(const QString& name, int lines) {
    std::unique_ptr<QAbstractScrollArea> owner;
    Subject subject;
    if (name == QLatin1String("TerminalView")) {
        auto* view = new TerminalView;
        owner.reset(view);
        subject = TerminalSubject(view);
    } else if (name == QLatin1String("QPlainTextEdit")) {
        auto* editor = new QPlainTextEdit;
        owner.reset(editor);
        subject = EditorSubject(editor);
    } else {
        auto* editor = new QTextEdit;
        owner.reset(editor);
        subject = EditorSubject(editor);
    }
    subject.widget->resize(800, 600);
    subject.widget->show();
    FollowEnd(subject.widget);

    const std::vector<std::string> text = HexLines();
    Result result{name, lines};
    const double residentBefore = ResidentBytes();
    QElapsedTimer clock;
    clock.start();
    qint64 lastStart = 0;
    for (int i = 0; i < lines; ++i) {
        if (i == lines - Window) {
            lastStart = clock.nsecsElapsed();
        }
        subject.append(text[i % text.size()], i % 2 == 0);
        if ((i + 1) % PumpEvery == 0) {
            FollowEnd(subject.widget);
        }
        if (i + 1 == Window) {
            result.firstMs = clock.nsecsElapsed() / 1e6;
        }
    }
    FollowEnd(subject.widget);
    result.lastMs = (clock.nsecsElapsed() - lastStart) / 1e6;
    result.bytesPerLine = (ResidentBytes() - residentBefore) / lines - LineChars;

    std::vector<double> repaints;
    for (int i = 0; i < Repaints; ++i) {
        QElapsedTimer paint;
        paint.start();
        subject.widget->viewport()->repaint();
        repaints.push_back(paint.nsecsElapsed() / 1e6);
    }
    std::nth_element(repaints.begin(), repaints.begin() + Repaints / 2, repaints.end());
    result.repaintMs = repaints[Repaints / 2];
    return result;
}

QString Format(const Result& r) {
    return QStringLiteral("%1 %2 %3 %4 %5 %6")
        .arg(r.name)
        .arg(r.lines)
        .arg(r.firstMs, 0, 'f', 3)
        .arg(r.lastMs, 0, 'f', 3)
        .arg(r.bytesPerLine, 0, 'f', 1)
        .arg(r.repaintMs, 0, 'f', 3);
}

Result Parse(const QString& line) {
    const QStringList f = line.split(QLatin1Char(' '));
    return {f[0], f[1].toInt(), f[2].toDouble(), f[3].toDouble(), f[4].toDouble(), f[5].toDouble()};
}

int Option(const QStringList& args, const QString& name, int fallback) {
    const int at = args.indexOf(name);
    return at >= 0 && at + 1 < args.size() ? args[at + 1].toInt() : fallback;
}

int RunChildren(const QStringList& args) {
    const int lines = Option(args, QStringLiteral("--lines"), 1'000'000);
    const int referenceLines = Option(args, QStringLiteral("--reference-lines"), lines);
    std::vector<Result> results;
    for (const QString& name : {QStringLiteral("QTextEdit"), QStringLiteral("QPlainTextEdit"),
                                QStringLiteral("TerminalView")}) {
        const int count = name == QLatin1String("TerminalView") ? lines : referenceLines;
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(
            QCoreApplication::applicationFilePath(),
            {QStringLiteral("--subject"), name, QStringLiteral("--lines"), QString::number(count)});
        if (!child.waitForFinished(-1) || child.exitCode() != 0) {
            std::printf("%s failed\n", qPrintable(name));
            return 1;
        }
        results.push_back(Parse(QString::fromLatin1(child.readAllStandardOutput()).trimmed()));
    }

    std::printf("Appending hex lines of 16 bytes (48 characters), 800 x 600 window, offscreen\n\n");
    std::printf("%-15s %9s %12s %12s %10s %14s %12s\n", "widget", "lines", "first 10k ms",
                "last 10k ms", "last/first", "bytes/line+", "repaint ms");
    for (const Result& r : results) {
        std::printf("%-15s %9d %12.1f %12.1f %10.2f %14.1f %12.3f\n", qPrintable(r.name), r.lines,
                    r.firstMs, r.lastMs, r.lastMs / r.firstMs, r.bytesPerLine, r.repaintMs);
    }
    const Result& reference = results.front();
    std::printf("\nAgainst %s (lower is better):\n", qPrintable(reference.name));
    for (const Result& r : results) {
        std::printf("%-15s last 10k %7.3fx  memory/line %7.3fx  repaint %7.3fx\n",
                    qPrintable(r.name), r.lastMs / reference.lastMs,
                    (r.bytesPerLine + LineChars) / (reference.bytesPerLine + LineChars),
                    r.repaintMs / reference.repaintMs);
    }
    const Result& ours = results.back();
    std::printf(
        "\nTargets for TerminalView: last/first <= 1.5 (%.2f), bytes/line beyond text <= 150 "
        "(%.1f), full repaint < 16 ms (%.3f)\n",
        ours.lastMs / ours.firstMs, ours.bytesPerLine, ours.repaintMs);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const int subject = args.indexOf(QStringLiteral("--subject"));
    if (subject < 0) {
        return RunChildren(args);
    }
    const Result result =
        Measure(args.value(subject + 1), Option(args, QStringLiteral("--lines"), 1'000'000));
    std::printf("%s\n", qPrintable(Format(result)));
    return 0;
}
