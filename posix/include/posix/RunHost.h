#pragma once
// What a command gives a run on the wire of its process (a plan's, a listening one's): standard
// output and the signals.

#include <string_view>

namespace os {

class RunHost {
  public:
    virtual ~RunHost() = default;
    // Standard output, buffered; Flush hands it on.
    virtual void Write(std::string_view text) = 0;
    virtual void Flush() = 0;
    // Readable while a signal waits; TakeSignal returns it, 0 when none.
    virtual int SignalDescriptor() const = 0;
    virtual int TakeSignal() = 0;
    // The run ends from here on, on signal (0: of itself).
    virtual void Ending(int signal) = 0;
    // One line on standard error (without its newline).
    virtual void Say(std::string_view line) = 0;
};

}  // namespace os
