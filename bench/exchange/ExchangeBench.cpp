// The send loop against the loop-back plug, through the real window (offscreen):
//  1. a deferred run at the shortest pause until the record fills: requests per second, and the
//     replay of the 1000 entries;
//  2. the cost of waiting: CPU used during a run with a 1000 ms pause, against a reference pause
//     that busy-waits on the event loop, measured in the same run.
// Usage: exchange_bench [seconds for each idle measurement, default 10]

#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/NewMain.h"
#include "app/Params.h"

namespace {

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The window with its pause replaced by a busy wait: what a pause that polls would cost.
class BusyWaitingWindow : public TNewMainFRM {
  public:
    void ProcessMessagesUntil(std::chrono::steady_clock::time_point deadline) override {
        do {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        } while (std::chrono::steady_clock::now() <= deadline);
    }
};

struct IdleCost {
    double cpuSeconds;
    double wallSeconds;
    int requests;
};

IdleCost RunWithPause(TNewMainFRM& window, int seconds) {
    window.SpinDelay->SetValue(1000);
    window.ckCont->setChecked(true);
    QTimer::singleShot(seconds * 1000, &window, [&window] { window.btnStopClick(); });
    QElapsedTimer wall;
    wall.start();
    const double cpu = CpuSeconds();
    window.btnGoClick();
    return {CpuSeconds() - cpu, static_cast<double>(wall.nsecsElapsed()) / 1e9,
            window.Exchange().State().Requests};
}

bool Open(TNewMainFRM& window, const std::string& plugPath) {
    try {
        window.ApdComPort1.SetComNumber(1);
        window.ApdComPort1.SetDevicePath(plugPath);
        window.ApdComPort1.SetBaud(115200);
        window.ApdComPort1.SetOpen(true);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "cannot open the loop-back plug: %s\n", error.what());
    }
    return window.ApdComPort1.Open();
}

}  // namespace

int main(int argc, char** argv) {
    const int idleSeconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);

    QProcess plug;
    plug.start(QStringLiteral(LOOPBACK_PROGRAM), {});
    if (!plug.waitForReadyRead(5000)) {
        std::fprintf(stderr, "the loop-back plug did not start\n");
        return 1;
    }
    const std::string plugPath = plug.readLine().trimmed().toStdString();

    TParamsFRM params;
    ParamsFRM = &params;
    int status = 0;
    {
        TNewMainFRM window;
        NewMainFRM = &window;
        window.show();
        if (!Open(window, plugPath)) {
            return 1;
        }
        window.EditBytes->setText(QStringLiteral("01 03 00 00 00 0A C5 CD"));

        // 1. Deferred run at the shortest pause, ended by the full record.
        window.SpinDelay->SetValue(50);
        window.ckCont->setChecked(true);
        QElapsedTimer run;
        run.start();
        window.btnGoClick();
        const double runSeconds = static_cast<double>(run.nsecsElapsed()) / 1e9;
        const auto& state = window.Exchange().State();
        const int requests = state.Requests;
        window.Terminal->Clear();
        QElapsedTimer replay;
        replay.start();
        window.Exchange().ReplayHistory();
        const double replayMs = static_cast<double>(replay.nsecsElapsed()) / 1e6;
        std::printf(
            "deferred run at SpinDelay 50: %d requests, %d responses, %d entries in %.3f s: "
            "%.0f requests/s\n",
            requests, state.Responses, state.HistCount, runSeconds, requests / runSeconds);
        std::printf("replay of %d entries: %.2f ms (%.2f us per entry)\n", state.HistCount,
                    replayMs, replayMs * 1000 / std::max(1, state.HistCount));
        if (state.HistCount != 1000) {
            status = 1;
        }

        // 2. Waiting: the real pause.
        window.Terminal->Clear();
        const IdleCost real = RunWithPause(window, idleSeconds);
        window.ApdComPort1.SetOpen(false);
        NewMainFRM = nullptr;

        // The busy-waiting reference, in the same run.
        BusyWaitingWindow busy;
        NewMainFRM = &busy;
        busy.show();
        if (!Open(busy, plugPath)) {
            return 1;
        }
        busy.EditBytes->setText(QStringLiteral("01 03 00 00 00 0A C5 CD"));
        const IdleCost reference = RunWithPause(busy, idleSeconds);
        busy.ApdComPort1.SetOpen(false);
        NewMainFRM = nullptr;

        const auto percent = [](const IdleCost& c) { return 100.0 * c.cpuSeconds / c.wallSeconds; };
        std::printf(
            "continuous run, 1000 ms pause, %d s: %d requests, cpu %.3f s = %.3f %% of a core\n",
            idleSeconds, real.requests, real.cpuSeconds, percent(real));
        std::printf(
            "busy-waiting reference pause:       %d requests, cpu %.3f s = %.1f %% of a core\n",
            reference.requests, reference.cpuSeconds, percent(reference));
        std::printf("ratio (Morvik / reference): %.5f\n",
                    real.cpuSeconds / std::max(1e-9, reference.cpuSeconds));
    }
    ParamsFRM = nullptr;
    plug.terminate();
    plug.waitForFinished(5000);
    return status;
}
