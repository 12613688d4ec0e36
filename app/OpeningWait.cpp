#include "OpeningWait.h"

#include <poll.h>

#include <QMessageBox>
#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <exception>
#include <memory>

#include "Messages.h"
#include "port/ComErrors.h"

namespace openingwait {
namespace {

// One opening's steps, each taken when its descriptor is ready or its deadline has passed.
class Steps : public QObject {
  public:
    Steps(port::PortOpening& opening, QMessageBox& box) : opening_(opening), box_(box) {
        deadline_.setSingleShot(true);
        deadline_.setTimerType(Qt::PreciseTimer);
        connect(&deadline_, &QTimer::timeout, this, [this] { Step(0); });
    }

    // Waits for the opening's next step: its descriptor ready, or its deadline.
    void Await() {
        if ((opening_.Events() & POLLIN) != 0) {
            reader_ = Notifier(QSocketNotifier::Read);
        }
        if ((opening_.Events() & POLLOUT) != 0) {
            writer_ = Notifier(QSocketNotifier::Write);
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            opening_.Deadline() - std::chrono::steady_clock::now());
        deadline_.start(std::max<std::chrono::milliseconds>(left, std::chrono::milliseconds(0)));
    }

    // The opening ended, open or failed.
    bool Ended() const { return ended_; }
    void Rethrow() const {
        if (failure_) {
            std::rethrow_exception(failure_);
        }
    }

  private:
    std::unique_ptr<QSocketNotifier> Notifier(QSocketNotifier::Type type) {
        auto notifier = std::make_unique<QSocketNotifier>(opening_.Descriptor(), type);
        connect(notifier.get(), &QSocketNotifier::activated, this, [this] { Ready(); });
        return notifier;
    }

    // What poll() says of the descriptor now, as the opening's step wants it.
    void Ready() {
        pollfd ready{opening_.Descriptor(), opening_.Events(), 0};
        if (::poll(&ready, 1, 0) > 0) {
            Step(ready.revents);
        }
    }

    void Step(short revents) {
        reader_.reset();
        writer_.reset();
        deadline_.stop();
        try {
            if (!opening_.Step(revents)) {
                Await();
                return;
            }
        } catch (...) {
            failure_ = std::current_exception();
        }
        ended_ = true;
        box_.done(QMessageBox::Ok);
    }

    port::PortOpening& opening_;
    QMessageBox& box_;
    bool ended_ = false;
    std::unique_ptr<QSocketNotifier> reader_;
    std::unique_ptr<QSocketNotifier> writer_;
    QTimer deadline_;
    std::exception_ptr failure_;
};

}  // namespace

void Wait(port::PortOpening& opening, const QString& server) {
    if (opening.Done()) {
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, QString(), QStringLiteral("Opening %1 ...").arg(server),
                    QMessageBox::Cancel);
    messages::Furnish(box);
    Steps steps(opening, box);
    steps.Await();
    box.exec();
    if (!steps.Ended()) {
        // The caller's dropping the opening gives it up.
        throw port::EOpenComm("The opening of " + server.toStdString() + " was cancelled");
    }
    steps.Rethrow();
}

}  // namespace openingwait
