#include "SignalEnd.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <exception>

#include "posix/ErrorText.h"
#include "posix/SavedLines.h"

namespace {

static_assert(std::atomic<int>::is_always_lock_free, "a signal handler reads and sets them");

// The write end of the current SignalEnd's pipe, the signal whose ending runs (0: none), and
// the handlers that may be about to write into that pipe.
std::atomic<int> gWriter{-1};
std::atomic<int> gEnding{0};
std::atomic<int> gWriting{0};

// Only async-signal-safe calls.
void OnSignal(int number) {
    int none = 0;
    if (!gEnding.compare_exchange_strong(none, number)) {
        // The ending is stuck or too slow for whoever sent this: the lines go back as they
        // were, and the signal, blocked while this handler runs, ends the program once it
        // returns.
        os::RestoreLinesAndRaise(number);
        return;
    }
    const int saved = errno;
    gWriting.fetch_add(1);
    const auto byte = static_cast<unsigned char>(number);
    if (const int writer = gWriter.load(); writer >= 0) {
        (void)!::write(writer, &byte, 1);
    }
    gWriting.fetch_sub(1);
    errno = saved;
}

}  // namespace

SignalEnd::SignalEnd(std::function<void()> ending, QObject* parent)
    : QObject(parent), ending_(std::move(ending)) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        (void)std::fprintf(stderr, "Morvik: signals end the program without closing its port: %s\n",
                           os::ErrorText(errno).c_str());
        return;
    }
    reader_.Reset(ends[0]);
    writer_.Reset(ends[1]);
    notifier_ = new QSocketNotifier(reader_.Get(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &SignalEnd::Signalled);
    previousWriter_ = gWriter.exchange(writer_.Get());

    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (const int number : kSignals) {
        sigaddset(&action.sa_mask, number);  // one at a time: the second sees the first's mark
    }
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        ::sigaction(kSignals[i], nullptr, &previous_[i]);
        caught_[i] = previous_[i].sa_handler != SIG_IGN;
        if (caught_[i]) {
            ::sigaction(kSignals[i], &action, nullptr);
        }
    }
}

SignalEnd::~SignalEnd() {
    if (notifier_ == nullptr) {
        return;
    }
    // No handler writes into this pipe from here on; one that may have taken its descriptor
    // already is waited for, so that it never writes into a descriptor reused after the close.
    gWriter.store(previousWriter_);
    while (gWriting.load() != 0) {
        ::sched_yield();
    }
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        if (caught_[i]) {
            ::sigaction(kSignals[i], &previous_[i], nullptr);
        }
    }
    notifier_->setEnabled(false);  // before its descriptor goes
    delete notifier_;
    notifier_ = nullptr;
    writer_.Reset();
    reader_.Reset();
}

void SignalEnd::Signalled() {
    unsigned char number = 0;
    if (::read(reader_.Get(), &number, 1) != 1) {
        return;
    }
    notifier_->setEnabled(false);
    try {
        ending_();
    } catch (const std::exception& error) {
        (void)std::fprintf(stderr, "Morvik: %s\n", error.what());
    } catch (...) {
        (void)std::fprintf(stderr, "Morvik: the ending on a signal failed\n");
    }
    os::SetDefaultAction(number);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, number);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    (void)::raise(number);
    ::_exit(128 + number);  // for a signal whose default action does not end a program
}
