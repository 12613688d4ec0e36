#include "RunOutcomes.h"

#include <atomic>

#include <cstdio>
#include <string>

#include "ExitStatus.h"

namespace console {

namespace {

std::atomic<bool> progressShown{false};

}  // namespace

void RunOutcomes::Progress(std::string_view line) {
    std::string text = "\r";
    text += line;
    text += "\x1b[K";
    (void)std::fputs(text.c_str(), stderr);
    (void)std::fflush(stderr);
    progressShown = !line.empty();
}

void RunOutcomes::Say(std::string_view text) {
    std::string line = progressShown.exchange(false) ? "\r\x1b[Kmorvik: " : "morvik: ";
    for (const char ch : text) {
        if (ch != '\r') {
            line += ch == '\n' ? ' ' : ch;
        }
    }
    line += '\n';
    (void)std::fputs(line.c_str(), stderr);
}

void RunOutcomes::Decide(int status) {
    if (!status_) {
        status_ = status;  // the first outcome that ends the run says why
    }
}

void RunOutcomes::Refused(exchange::Refusal reason) {
    Say(exchange::RefusalText(reason));
    Decide(exitstatus::kRefused);
}

void RunOutcomes::RequestSending(const exchange::Request& request) {
    record_.Request(request.trigger);
}

void RunOutcomes::RequestSent(std::int32_t /*requests*/) {
    record_.Take();  // the previous request's summary comes before this one is shown
}

void RunOutcomes::RawBufferOverrun() {
    Say(exchange::kRawBufferOverrunText);
    Decide(exitstatus::kUnanswered);
}

void RunOutcomes::Failed(exchange::Failure what, std::string_view text) {
    Say(std::string(text) + ".");
    // A request too long to watch for is refused like one that cannot be converted; anything
    // else ends the run where it failed: a write that did not go out, a device that went.
    Decide(what == exchange::Failure::triggerTooLong ? exitstatus::kRefused
                                                     : exitstatus::kUnanswered);
}

}  // namespace console
