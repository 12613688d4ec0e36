#include "CaptureControl.h"

#include <QDateTime>
#include <QDir>
#include <cstdio>

#include "posix/RecordFile.h"

CaptureControl::CaptureControl(port::TApdComPort& port, QObject* parent)
    : QObject(parent), port_(port) {}

CaptureControl::~CaptureControl() {
    record::Recording::Detach(port_);
    capture_.reset();
    ended_.clear();
}

QString CaptureControl::ProposedName() {
    return QDir::current().filePath(
        QDateTime::currentDateTime().toString(QStringLiteral("'morvik-'yyyyMMdd-HHmmss'.log'")));
}

void CaptureControl::Start(const std::string& path) {
    os::RecordFile file = os::OpenRecordFile(path);
    if (!file.fd.Valid()) {
        // Told a moment later, as any failure of a capture; whatever ran goes on.
        QMetaObject::invokeMethod(
            this,
            [this, text = QString::fromStdString("The capture file " + path +
                                                 " cannot be opened: " + file.problem)] {
                Tell(text);
            },
            Qt::QueuedConnection);
        return;
    }
    Stop();
    ended_.clear();  // their last writes were long ago: nothing to wait for
    const std::uint64_t number = ++captureNumber_;
    capture_ = std::make_unique<record::ThreadedCapture>(
        record::Capture::Options{path, std::move(file.fd)},
        [this, number](const std::string& message) {
            // On the capture's thread: the window hears of it on its own.
            QMetaObject::invokeMethod(
                this,
                [this, number, text = QString::fromStdString(message)] { Failed(number, text); },
                Qt::QueuedConnection);
        });
    capture_->Attach(port_);
    if (onChanged) {
        onChanged();
    }
}

void CaptureControl::Stop() {
    if (!capture_) {
        return;
    }
    // Detached first, so that the tap feeds nothing more to a capture that is finishing.
    record::Recording::Detach(port_);
    capture_->Finish();
    ended_.push_back(std::move(capture_));
    if (onChanged) {
        onChanged();
    }
}

void CaptureControl::Finish() {
    Stop();
    for (const auto& ended : ended_) {
        ended->Wait();
    }
}

void CaptureControl::Flush() {
    if (capture_) {
        capture_->Flush();
    }
}

void CaptureControl::RequestSending(std::uint16_t trigger) {
    if (capture_) {
        capture_->Request(trigger);
    }
}

void CaptureControl::Failed(std::uint64_t capture, const QString& message) {
    if (capture == captureNumber_) {
        Stop();
    }
    Tell(message);
}

void CaptureControl::Tell(const QString& message) {
    (void)std::fprintf(stderr, "Morvik: %s\n", message.toLocal8Bit().constData());
    if (onFailed) {
        onFailed(message);
    }
}
