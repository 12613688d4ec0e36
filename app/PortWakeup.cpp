#include "PortWakeup.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>

PortWakeup::PortWakeup(std::function<void()> handler, QObject* parent)
    : QObject(parent),
      eventFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      handler_(std::move(handler)) {
    if (eventFd_ < 0) {
        throw std::system_error(errno, std::generic_category(), "eventfd");
    }
    notifier_ = new QSocketNotifier(eventFd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &PortWakeup::Handle);
}

PortWakeup::~PortWakeup() {
    notifier_->setEnabled(false);
    ::close(eventFd_);
}

void PortWakeup::Signal() const {
    const std::uint64_t one = 1;
    // Fails only when the counter is full, and then a wake-up is pending anyway.
    while (::write(eventFd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void PortWakeup::Handle() {
    std::uint64_t count = 0;
    while (::read(eventFd_, &count, sizeof count) < 0 && errno == EINTR) {
    }
    handler_();
}
