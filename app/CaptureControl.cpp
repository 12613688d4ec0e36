#include "CaptureControl.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <cerrno>
#include <cstdio>

namespace {

// The write end of the self-pipe the signal handler writes the signal's number into.
volatile sig_atomic_t gSignalWriter = -1;
struct sigaction gPreviousInt {};
struct sigaction gPreviousTerm {};

void OnSignal(int number) {
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(number);
    if (gSignalWriter >= 0) {
        (void)!::write(gSignalWriter, &byte, 1);
    }
    errno = saved;
}

}  // namespace

CaptureControl::CaptureControl(port::TApdComPort& port, QObject* parent)
    : QObject(parent), port_(port) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
        gSignalWriter = ends[1];
        signalNotifier_ = new QSocketNotifier(ends[0], QSocketNotifier::Read, this);
        connect(signalNotifier_, &QSocketNotifier::activated, this, &CaptureControl::Signalled);
    }
}

CaptureControl::~CaptureControl() {
    CatchSignals(false);
    port_.SetTap(nullptr);
    port_.SetReplyWindow(std::chrono::milliseconds(0));
    capture_.reset();
    ended_.clear();
    if (signalNotifier_ != nullptr) {
        const int writer = gSignalWriter;
        gSignalWriter = -1;
        ::close(writer);
        signalNotifier_->setEnabled(false);  // before its descriptor goes
        ::close(static_cast<int>(signalNotifier_->socket()));
    }
}

QString CaptureControl::ProposedName() {
    return QDir::current().filePath(
        QDateTime::currentDateTime().toString(QStringLiteral("'morvik-'yyyyMMdd-HHmmss'.log'")));
}

void CaptureControl::Start(const std::string& path) {
    Stop();
    ended_.clear();  // their last writes were long ago: nothing to wait for
    const std::uint64_t number = ++captureNumber_;
    capture_ = std::make_unique<record::Capture>(
        record::Capture::Options{path}, [this, number](const std::string& message) {
            // On the capture's thread: the window hears of it on its own.
            QMetaObject::invokeMethod(
                this,
                [this, number, text = QString::fromStdString(message)] { Failed(number, text); },
                Qt::QueuedConnection);
        });
    port_.SetReplyWindow(record::Recorder::DefaultReplyTimeout);
    port_.SetTap(capture_->TheIntake());
    CatchSignals(true);
    if (onChanged) {
        onChanged();
    }
}

void CaptureControl::Stop() {
    if (!capture_) {
        return;
    }
    port_.SetTap(nullptr);
    port_.SetReplyWindow(std::chrono::milliseconds(0));
    capture_->Finish();
    ended_.push_back(std::move(capture_));
    CatchSignals(false);
    if (onChanged) {
        onChanged();
    }
}

void CaptureControl::Flush() {
    if (capture_) {
        capture_->Flush();
    }
}

void CaptureControl::RequestSending(std::uint16_t trigger) {
    if (capture_) {
        capture_->TheIntake()->Request(trigger);
    }
}

void CaptureControl::Failed(std::uint64_t capture, const QString& message) {
    (void)std::fprintf(stderr, "Morvik: %s\n", message.toLocal8Bit().constData());
    if (capture == captureNumber_) {
        Stop();
    }
    if (onFailed) {
        onFailed(message);
    }
}

void CaptureControl::Signalled() {
    unsigned char number = 0;
    if (::read(static_cast<int>(signalNotifier_->socket()), &number, 1) != 1) {
        return;
    }
    // The capture's last entries first; then the signal does what it does without one.
    if (capture_) {
        capture_->Wait();
    }
    CatchSignals(false);
    (void)::raise(number);
}

void CaptureControl::CatchSignals(bool catching) {
    if (catching == catching_ || signalNotifier_ == nullptr) {
        return;
    }
    catching_ = catching;
    if (catching) {
        struct sigaction action {};
        action.sa_handler = OnSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGINT, &action, &gPreviousInt);
        ::sigaction(SIGTERM, &action, &gPreviousTerm);
    } else {
        ::sigaction(SIGINT, &gPreviousInt, nullptr);
        ::sigaction(SIGTERM, &gPreviousTerm, nullptr);
    }
}
