/*
 * Turns a readable descriptor into a call of the handler on the notifier's thread.
 */
#include "PortWakeup.h"

#include <utility>

PortWakeup::PortWakeup(std::function<void()> handler, QObject* parent)
    : QObject(parent),
      handler_(std::move(handler)),
      notifier_(new QSocketNotifier(wakeup_.Descriptor(), QSocketNotifier::Read, this)) {
    connect(notifier_, &QSocketNotifier::activated, this, &PortWakeup::Handle);
}

PortWakeup::~PortWakeup() {
    notifier_->setEnabled(false);
}

void PortWakeup::Handle() {
    // Cleared before the handler runs, so a signal that comes during it causes another call.
    wakeup_.TakeSignals();
    handler_();
}
