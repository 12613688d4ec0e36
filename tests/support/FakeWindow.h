#pragma once
// A window for exercising the exchange logic without a toolkit: controls are plain fields, the
// outcomes become boxes, status texts and the run controls' state as the main window makes
// them, and the message pump delivers the port's events on the calling thread, sleeping until
// the port wakes it or the deadline passes.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "exchange/ExchangeWindow.h"
#include "exchange/Outcomes.h"
#include "port/ApdComPort.h"

namespace testsupport {

class FakeWindow : public exchange::ExchangeWindow, public exchange::Outcomes {
  public:
    // Controls as a user leaves them.
    std::string editText;
    bool sendTextAscii = false;
    int delay = 300;
    bool continuous = false;
    bool clearTermBeforeSend = true;
    bool refresh = false;
    bool termAscii = false;
    bool echo = true;

    // What the logic wrote.
    bool running = false;
    std::vector<bool> runControlChanges;
    std::string status[4] = {"Requests:", "Responses:", "", "961016 qzr"};
    std::vector<std::string> messages;
    int editFocusCount = 0;
    int pumps = 0;

    // Runs inside every pump, before waiting: a test's stand-in for the user acting mid-run.
    std::function<void()> onPump;
    // Runs when a message is shown, as the modal box's own loop would.
    std::function<void(const std::string&)> onMessage;
    // Runs when a request is about to go to the port (a recorder's way in).
    std::function<void(const exchange::Request&)> onRequestSending;
    // Every Failed, in order.
    std::vector<std::pair<exchange::Failure, std::string>> failures;

    void AttachPort(port::TApdComPort& port) {
        port_ = &port;
        port.SetWakeup([this] {
            std::lock_guard<std::mutex> lock(mutex_);
            woken_ = true;
            wake_.notify_all();
        });
    }

    std::string EditText() const override { return editText; }
    bool SendTextIsAscii() const override { return sendTextAscii; }
    int DelayValue() const override { return delay; }
    bool Continuous() const override { return continuous; }
    bool ClearTermBeforeSend() const override { return clearTermBeforeSend; }
    bool RefreshTerm() const override { return refresh; }
    bool TermViewIsAscii() const override { return termAscii; }
    bool TermEcho() const override { return echo; }

    void SetEditText(std::string_view text) override { editText = std::string(text); }
    void FocusEditBytes() override {
        if (running) {
            throw std::runtime_error("Cannot focus a disabled or invisible window");
        }
        ++editFocusCount;
    }

    // exchange::Outcomes
    void Refused(exchange::Refusal reason) override { ShowMessage(exchange::RefusalText(reason)); }
    void RunStarted() override { SetRunControls(true); }
    void RequestSending(const exchange::Request& request) override {
        if (onRequestSending) {
            onRequestSending(request);
        }
    }
    void RequestSent(std::int32_t requests) override {
        status[0] = exchange::RequestsText(requests);
    }
    void ResponseCounted(std::int32_t responses) override {
        status[1] = exchange::ResponsesText(responses);
    }
    void RawBufferOverrun() override { ShowMessage(exchange::kRawBufferOverrunText); }
    void RunEnded() override { SetRunControls(false); }
    void Failed(exchange::Failure what, std::string_view text) override {
        failures.emplace_back(what, std::string(text));
    }

    void SetRunControls(bool run) {
        running = run;
        runControlChanges.push_back(run);
    }
    void ShowMessage(std::string_view text) {
        messages.emplace_back(text);
        if (onMessage) {
            onMessage(messages.back());
        }
    }

    void ProcessMessagesUntil(std::chrono::steady_clock::time_point deadline) override {
        ++pumps;
        do {
            DeliverPortEvents();
            if (onPump) {
                onPump();
            }
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait_until(lock, deadline, [this] { return woken_; });
        } while (std::chrono::steady_clock::now() <= deadline);
        DeliverPortEvents();
    }

    // Delivers what the port has queued, waiting up to the timeout for the first event.
    void PumpFor(std::chrono::milliseconds timeout) {
        ProcessMessagesUntil(std::chrono::steady_clock::now() + timeout);
    }

  private:
    void DeliverPortEvents() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            woken_ = false;
        }
        if (port_ != nullptr) {
            port_->Dispatch();
        }
    }

    port::TApdComPort* port_ = nullptr;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool woken_ = false;
};

}  // namespace testsupport
