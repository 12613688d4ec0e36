// Soak run: the real main window (offscreen unless a platform is chosen) sends a request again
// and again at the shortest pause (delay 50) to the loop-back plug, which echoes it and streams
// 11,520 bytes a second ('.') besides, for --minutes N (60 by default). At that pause the
// traffic is recorded and replayed when the record is full, which ends the run; the driver then
// waits for the last echoes and starts the next run. Every --sample-seconds it prints the
// requests sent and responses counted so far, resident memory, open descriptors and threads;
// at the end the totals and how memory and descriptors moved after the first minute. Exits 1
// when a run counted fewer or more responses than requests, or any message box was shown.
#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QProcess>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/Messages.h"
#include "app/NewMain.h"
#include "app/Params.h"
#include "support/BareMachine.h"
#include "support/NumberOptions.h"
#include "support/ProcessProbe.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    double minutes = 60;
    double sampleSeconds = 60;
};

// Handles events until done() holds or the timeout passes.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() >= deadline) {
            return false;
        }
        QEventLoop pause;
        QTimer::singleShot(10, &pause, &QEventLoop::quit);
        pause.exec();
    }
    return true;
}

struct Sample {
    double minutes;
    long runs;
    long long requests;
    long long responses;
    long rssKb;
    int descriptors;
    std::size_t threads;
    double workerCpuSeconds;
};

void Print(const Sample& s) {
    std::printf(
        "%7.2f min  runs %6ld  requests %10lld  responses %10lld  RSS %7ld kB  fds %3d  "
        "threads %2zu  worker CPU %7.2f s\n",
        s.minutes, s.runs, s.requests, s.responses, s.rssKb, s.descriptors, s.threads,
        s.workerCpuSeconds);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!testsupport::ParseNumberOptions(
            argc, argv,
            {{"--minutes", &options.minutes}, {"--sample-seconds", &options.sampleSeconds}})) {
        std::fprintf(stderr, "usage: soak [--minutes N] [--sample-seconds S]\n");
        return 2;
    }
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    // Closing the port writes the dispatch log into the current folder: keep it out of the way.
    char folder[] = "/tmp/morvik-soak-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    std::filesystem::current_path(folder);

    QApplication app(argc, argv);
    QProcess plug;
    plug.start(QStringLiteral(LOOPBACK_PROGRAM),
               {QStringLiteral("--stream"), QStringLiteral("11520")});
    if (!plug.waitForReadyRead(10000)) {
        std::fprintf(stderr, "soak: the loop-back plug did not start\n");
        return 1;
    }
    const QByteArray path = plug.readLine().trimmed();
    ::setenv("MORVIK_COM1", path.constData(), 1);

    int result = 0;
    {
        testsupport::BareMachine machine;  // COM1 is what MORVIK_COM1 says
        TNewMainFRM main;
        NewMainFRM = &main;
        TParamsFRM params(machine.ports.get());
        ParamsFRM = &params;
        QStringList boxes;
        messages::SetBoxObserver([&](QMessageBox& box) {
            boxes << box.text();
            box.accept();
        });
        main.show();

        const auto threadsBefore = testsupport::Threads();
        params.DropBaudRate->setCurrentIndex(0);  // 115200
        QTimer::singleShot(0, &params, [&] { params.btnOk->click(); });
        main.btnComms->click();
        const auto started = testsupport::ThreadsSince(threadsBefore);
        if (!main.ApdComPort1.Open() || started.empty()) {
            std::fprintf(stderr, "soak: COM1 (%s) did not open\n", path.constData());
            return 1;
        }
        const pid_t worker = started.front();

        main.EditBytes->SetBytes("01 03 00 00 00 0A C5 CD");
        main.ckCont->setChecked(true);
        main.SpinDelay->SetValue(50);
        std::printf("soak: %.1f minutes on %s, delay 50, stream 11520 bytes/s\n", options.minutes,
                    path.constData());

        const auto start = Clock::now();
        const auto end = start + std::chrono::duration<double, std::ratio<60>>(options.minutes);
        auto nextSample = start;
        std::vector<Sample> samples;
        long runs = 0;
        long unequalRuns = 0;
        long long requests = 0;
        long long responses = 0;
        const auto& state = main.Exchange().State();
        for (bool last = false; !last;) {
            last = Clock::now() >= end;
            if (Clock::now() >= nextSample || last) {
                const double minutes =
                    std::chrono::duration<double, std::ratio<60>>(Clock::now() - start).count();
                samples.push_back({minutes, runs, requests, responses,
                                   testsupport::ResidentKilobytes(), testsupport::OpenDescriptors(),
                                   testsupport::Threads().size(),
                                   testsupport::ThreadCpuSeconds(worker)});
                Print(samples.back());
                nextSample += std::chrono::duration_cast<Clock::duration>(
                    std::chrono::duration<double>(options.sampleSeconds));
            }
            if (last) {
                break;
            }
            main.btnGo->click();  // returns when the full record ends the run
            WaitUntil([&] { return state.Responses >= state.Requests; }, std::chrono::seconds(5));
            ++runs;
            requests += state.Requests;
            responses += state.Responses;
            if (state.Requests != state.Responses) {
                ++unequalRuns;
                std::printf("run %ld: %d requests, %d responses\n", runs, state.Requests,
                            state.Responses);
            }
        }

        // After the first minute, memory and descriptors should not move.
        const Sample* warm = &samples.front();
        for (const Sample& s : samples) {
            if (s.minutes >= 1.0) {
                warm = &s;
                break;
            }
        }
        const Sample& final = samples.back();
        std::printf("total: %ld runs, %lld requests sent, %lld responses counted (%s)\n", runs,
                    requests, responses, requests == responses ? "equal" : "NOT EQUAL");
        std::printf(
            "after warm-up (%.2f min): RSS %ld -> %ld kB (ratio %.3f), fds %d -> %d, "
            "threads %zu -> %zu\n",
            warm->minutes, warm->rssKb, final.rssKb,
            static_cast<double>(final.rssKb) / static_cast<double>(warm->rssKb), warm->descriptors,
            final.descriptors, warm->threads, final.threads);
        std::printf("message boxes: %lld%s\n", static_cast<long long>(boxes.size()),
                    boxes.isEmpty() ? " (no overrun)" : "");
        for (const QString& text : boxes) {
            std::printf("  box: %s\n", text.toLocal8Bit().constData());
        }
        if (unequalRuns != 0 || !boxes.isEmpty() || runs == 0) {
            result = 1;
        }
        messages::SetBoxObserver({});
        main.ApdComPort1.SetOpen(false);
        ParamsFRM = nullptr;
        NewMainFRM = nullptr;
    }
    plug.terminate();
    plug.waitForFinished(5000);
    std::error_code ignored;
    std::filesystem::current_path("/", ignored);
    std::filesystem::remove_all(folder, ignored);
    return result;
}
