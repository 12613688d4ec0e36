// Renders blocks into the terminal widget and into Qt's two text editors as the exchange logic
// does, alternately bold red and regular green (a request and its answer), then repaints the full
// terminal; prints each one's figures and their ratios against QTextEdit measured in the same run.
//  - hex view: a million lines of 16 bytes (48 characters), one line per block;
//  - text view: 32-character blocks running on in one line without a break, the worst case for
//    word wrap (the editors get fewer blocks: they relayout the whole paragraph on each insert).
// Each widget runs in a child process of its own so that its memory is measured alone.
//
//   terminal_bench [--lines N] [--reference-lines N] [--chunks N] [--reference-chunks N]

#include <unistd.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextEdit>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "terminal/TerminalView.h"

namespace {

constexpr int PumpEvery = 1'000;  // the event loop gets a turn this often, as between arrivals
constexpr int Repaints = 30;

struct Scenario {
    const char* name;
    bool newLines;  // the hex view adds a line per block, the text view runs blocks on
    int window;     // blocks in the first and in the last measured stretch
    int blockChars;
};
constexpr Scenario Hex{"hex", true, 10'000, 48};
constexpr Scenario Text{"text", false, 1'000, 32};

struct Result {
    QString name;
    int blocks = 0;
    double firstMs = 0;
    double lastMs = 0;
    double bytesPerBlock = 0;  // resident memory per block beyond its characters
    double repaintMs = 0;      // median full repaint of the visible terminal
};

double ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// Blocks as the rendering makes them: hex bytes, or printable text with a few blanks.
std::vector<std::string> Blocks(const Scenario& scenario) {
    std::vector<std::string> blocks;
    std::uint32_t seed = 12345;
    for (int i = 0; i < 1024; ++i) {
        std::string block;
        while (static_cast<int>(block.size()) < scenario.blockChars) {
            seed = seed * 1103515245 + 12345;
            const unsigned byte = (seed >> 16) & 0xFF;
            if (scenario.newLines) {
                char hex[4];
                std::snprintf(hex, sizeof hex, "%02X ", byte);
                block += hex;
            } else {
                block += byte % 7 == 0 ? ' ' : static_cast<char>('!' + byte % 94);
            }
        }
        blocks.push_back(block);
    }
    return blocks;
}

QFont TerminalFont() {
    QFont font(QStringLiteral("Courier New"));
    font.setPixelSize(12);
    font.setStyleHint(QFont::TypeWriter);
    return font;
}

// A widget under test: how to render one block into it, and its scroll area.
struct Subject {
    QAbstractScrollArea* widget;
    std::function<void(const std::string&, bool tx)> append;
};

// QTextEdit and QPlainTextEdit: a cursor kept at the end inserts the block in its format, after
// a paragraph break in the hex view.
template <typename Editor>
Subject EditorSubject(Editor* editor, bool newLines) {
    editor->setFont(TerminalFont());
    auto cursor = std::make_shared<QTextCursor>(editor->document());
    cursor->movePosition(QTextCursor::End);
    auto first = std::make_shared<bool>(true);
    return {editor, [cursor, first, newLines](const std::string& block, bool tx) {
                QTextCharFormat format;
                format.setFontWeight(tx ? QFont::Bold : QFont::Normal);
                format.setForeground(tx ? QColor(255, 0, 0) : QColor(0, 128, 0));
                if (newLines && !*first) {
                    cursor->insertBlock();
                }
                *first = false;
                cursor->insertText(QString::fromLatin1(block.data(), block.size()), format);
            }};
}

// The door calls the rendering makes.
Subject TerminalSubject(TerminalView* view, bool newLines) {
    return {view, [view, newLines](const std::string& block, bool tx) {
                view->SetSelBold(tx);
                view->SetSelColour(tx ? exchange::TxColour : exchange::RxColour);
                if (newLines) {
                    view->AddLine(block);
                } else {
                    view->SetSelStart(view->TextLength());
                    view->SetSelText(block);
                }
            }};
}

void FollowEnd(QAbstractScrollArea* widget) {
    QCoreApplication::processEvents();
    widget->verticalScrollBar()->setValue(widget->verticalScrollBar()->maximum());
}

Subject MakeSubject(const QString& name, bool newLines,
                    std::unique_ptr<QAbstractScrollArea>& owner) {
    if (name == QLatin1String("TerminalView")) {
        auto* view = new TerminalView;
        owner.reset(view);
        return TerminalSubject(view, newLines);
    }
    if (name == QLatin1String("QPlainTextEdit")) {
        auto* editor = new QPlainTextEdit;
        owner.reset(editor);
        return EditorSubject(editor, newLines);
    }
    auto* editor = new QTextEdit;
    owner.reset(editor);
    return EditorSubject(editor, newLines);
}

Result Measure(const QString& name, const Scenario& scenario, int blocks) {
    std::unique_ptr<QAbstractScrollArea> owner;
    const Subject subject = MakeSubject(name, scenario.newLines, owner);
    subject.widget->resize(800, 600);
    subject.widget->show();
    FollowEnd(subject.widget);

    const std::vector<std::string> text = Blocks(scenario);
    Result result{name, blocks};
    const double residentBefore = ResidentBytes();
    QElapsedTimer clock;
    clock.start();
    qint64 lastStart = 0;
    for (int i = 0; i < blocks; ++i) {
        if (i == blocks - scenario.window) {
            lastStart = clock.nsecsElapsed();
        }
        subject.append(text[i % text.size()], i % 2 == 0);
        if ((i + 1) % PumpEvery == 0) {
            FollowEnd(subject.widget);
        }
        if (i + 1 == scenario.window) {
            result.firstMs = clock.nsecsElapsed() / 1e6;
        }
    }
    FollowEnd(subject.widget);
    result.lastMs = (clock.nsecsElapsed() - lastStart) / 1e6;
    result.bytesPerBlock = (ResidentBytes() - residentBefore) / blocks - scenario.blockChars;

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
        .arg(r.blocks)
        .arg(r.firstMs, 0, 'f', 3)
        .arg(r.lastMs, 0, 'f', 3)
        .arg(r.bytesPerBlock, 0, 'f', 1)
        .arg(r.repaintMs, 0, 'f', 3);
}

Result Parse(const QString& line) {
    const QStringList f = line.split(QLatin1Char(' '));
    if (f.size() != 6) {
        return {};
    }
    return {f[0], f[1].toInt(), f[2].toDouble(), f[3].toDouble(), f[4].toDouble(), f[5].toDouble()};
}

int Option(const QStringList& args, const QString& name, int fallback) {
    const int at = args.indexOf(name);
    return at >= 0 && at + 1 < args.size() ? args[at + 1].toInt() : fallback;
}

std::vector<Result> RunChildren(const Scenario& scenario, int blocks, int referenceBlocks) {
    std::vector<Result> results;
    for (const QString& name : {QStringLiteral("QTextEdit"), QStringLiteral("QPlainTextEdit"),
                                QStringLiteral("TerminalView")}) {
        const int count = name == QLatin1String("TerminalView") ? blocks : referenceBlocks;
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--subject"), name, QStringLiteral("--scenario"),
                     QString::fromLatin1(scenario.name), QStringLiteral("--blocks"),
                     QString::number(count)});
        const bool done = child.waitForFinished(-1) && child.exitCode() == 0;
        const Result result = Parse(QString::fromLatin1(child.readAllStandardOutput()).trimmed());
        if (!done || result.blocks == 0) {
            std::printf("%s failed\n", qPrintable(name));
            return {};
        }
        results.push_back(result);
    }
    return results;
}

void Print(const Scenario& scenario, const std::vector<Result>& results, const char* title) {
    std::printf("%s\n\n", title);
    std::printf("%-15s %9s %11s %11s %10s %13s %11s\n", "widget", "blocks", "first ms", "last ms",
                "last/first", "bytes/block+", "repaint ms");
    for (const Result& r : results) {
        std::printf("%-15s %9d %11.1f %11.1f %10.2f %13.1f %11.3f\n", qPrintable(r.name), r.blocks,
                    r.firstMs, r.lastMs, r.lastMs / r.firstMs, r.bytesPerBlock, r.repaintMs);
    }
    std::printf(
        "first, last: the first and the last %d blocks; bytes/block+: resident memory per "
        "block beyond its %d characters\n",
        scenario.window, scenario.blockChars);
    const Result& reference = results.front();
    std::printf("\nAgainst %s in this run (lower is better):\n", qPrintable(reference.name));
    for (const Result& r : results) {
        std::printf("%-15s last stretch %9.3gx  memory per block %7.3fx  repaint %7.3fx\n",
                    qPrintable(r.name), r.lastMs / reference.lastMs,
                    (r.bytesPerBlock + scenario.blockChars) /
                        (reference.bytesPerBlock + scenario.blockChars),
                    r.repaintMs / reference.repaintMs);
    }
    std::printf("\n");
}

int RunAll(const QStringList& args) {
    const int lines = Option(args, QStringLiteral("--lines"), 1'000'000);
    const int chunks = Option(args, QStringLiteral("--chunks"), 200'000);
    const std::vector<Result> hex =
        RunChildren(Hex, lines, Option(args, QStringLiteral("--reference-lines"), lines));
    const std::vector<Result> text =
        RunChildren(Text, chunks, Option(args, QStringLiteral("--reference-chunks"), 2'000));
    if (hex.empty() || text.empty()) {
        return 1;
    }
    Print(Hex, hex, "Hex view: lines of 16 bytes, 800 x 600 window, offscreen platform");
    Print(Text, text, "Text view: 32-character blocks in one line, 800 x 600 window, offscreen");
    const Result& ours = hex.back();
    std::printf(
        "Targets for TerminalView: last/first <= 1.5 (%.2f), bytes per line beyond its "
        "text <= 150 (%.1f), full repaint < 16 ms (%.3f ms)\n",
        ours.lastMs / ours.firstMs, ours.bytesPerBlock, ours.repaintMs);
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
        return RunAll(args);
    }
    const bool text = args.value(args.indexOf(QStringLiteral("--scenario")) + 1) == Text.name;
    const Result result = Measure(args.value(subject + 1), text ? Text : Hex,
                                  Option(args, QStringLiteral("--blocks"), 1'000'000));
    std::printf("%s\n", qPrintable(Format(result)));
    return 0;
}
