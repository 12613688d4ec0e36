/*
 * Carries a signal out of its handler into the event loop and then lets it end the process. The
 * constructor publishes a pipe's write end in a file-wide variable and installs OnSignal, which
 * writes the signal's number as one byte; the notifier then calls Signalled, which runs the ending
 * and raises that number again. Destruction restores the earlier actions and writer, so nested
 * objects must go in the reverse order of their making.
 */
#include "SignalEnd.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>

#include "posix/ErrorText.h"

namespace {

// The write end of the current SignalEnd's pipe, and the signal whose ending runs (0: none).
volatile sig_atomic_t gWriter = -1;
volatile sig_atomic_t gEnding = 0;

void DefaultAction(int number) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(number, &action, nullptr);
}

void OnSignal(int number) {
    if (gEnding != 0) {
        // Blocked while this handler runs, so it ends the program as soon as it returns.
        DefaultAction(number);
        (void)::raise(number);
        return;
    }
    gEnding = number;
    // The write may change errno, which the interrupted code may be about to read for a call of
    // its own.
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(number);
    if (gWriter >= 0) {
        (void)!::write(gWriter, &byte, 1);
    }
    errno = saved;
}

}  // namespace

SignalEnd::SignalEnd(std::function<void()> ending, QObject* parent)
    : QObject(parent), ending_(std::move(ending)) {
    int ends[2];
    // Non-blocking, so a full pipe can't hang the handler. On failure notifier_ stays null, which
    // tells the destructor that nothing was installed.
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        (void)std::fprintf(stderr, "Morvik: signals end the program without closing its port: %s\n",
                           os::ErrorText(errno).c_str());
        return;
    }
    reader_.Reset(ends[0]);
    writer_.Reset(ends[1]);
    notifier_ = new QSocketNotifier(reader_.Get(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &SignalEnd::Signalled);
    previousWriter_ = gWriter;
    gWriter = writer_.Get();

    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (const int number : kSignals) {
        sigaddset(&action.sa_mask, number);  // one at a time: the second sees the first's mark
    }
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        ::sigaction(kSignals[i], nullptr, &previous_[i]);
        // An ignored signal is left alone, and the mark keeps the destructor from touching it
        // either.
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
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        if (caught_[i]) {
            ::sigaction(kSignals[i], &previous_[i], nullptr);
        }
    }
    gWriter = previousWriter_;
    notifier_->setEnabled(false);  // before its descriptor goes
}

void SignalEnd::Signalled() {
    unsigned char number = 0;
    if (::read(reader_.Get(), &number, 1) != 1) {
        return;
    }
    // Switched off first, so an event loop run inside the ending can't enter this method again.
    notifier_->setEnabled(false);
    try {
        ending_();
    } catch (const std::exception& error) {
        (void)std::fprintf(stderr, "Morvik: %s\n", error.what());
    } catch (...) {
        (void)std::fprintf(stderr, "Morvik: the ending on a signal failed\n");
    }
    DefaultAction(number);
    // A blocked signal would only stay pending when raised, so this one is unblocked in the thread
    // first.
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, number);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    (void)::raise(number);
    ::_exit(128 + number);  // for a signal whose default action does not end a program
}
