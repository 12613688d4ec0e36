#pragma once
// Standard output, written by the run's own thread in whole pieces. A reader that went away
// (| head) closes it quietly; any other failure of the write closes it with its reason.
//
// A pipe, FIFO or terminal is written through a descriptor of our own, opened anew and
// non-blocking, so that a reader that stops reading (or a terminal stopped with Ctrl-S) never
// holds the run past Ctrl-C or SIGTERM: a write waits for room beside the signals' descriptor.
// The descriptor we were given is shared with other processes and keeps its flags.

#include <string>
#include <string_view>

#include "posix/UniqueFd.h"

namespace console {

class Output {
  public:
    // interrupt: readable when the run must end (a signal came); -1 for none. ended, when
    // given, says the same of a signal that a handler on this thread takes instead.
    Output(int descriptor, int interrupt = -1, bool (*ended)() = nullptr);
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    void Write(std::string_view text);
    // Hands what is buffered to the descriptor, waiting while a pipe is full until the
    // interrupt descriptor becomes readable; from then on it waits no more.
    void Flush();
    // The run ends on a signal: what the descriptor takes at once is written, the rest dropped.
    void StopWaiting() { waits_ = false; }

    bool Closed() const { return closed_; }
    bool ReaderGone() const { return readerGone_; }
    const std::string& Failure() const { return failure_; }  // empty when the reader went
    bool IsTerminal() const { return terminal_; }

  private:
    // Waits until the descriptor takes more; false when the run must end first.
    bool WaitForRoom();

    int descriptor_;  // the one written to: ours_ when it could be opened, else the given one
    int interrupt_;
    bool (*ended_)();
    os::UniqueFd ours_;
    bool socket_ = false;
    bool terminal_;
    bool waits_ = true;
    bool closed_ = false;
    bool readerGone_ = false;
    std::string failure_;
    std::string buffer_;
};

}  // namespace console
