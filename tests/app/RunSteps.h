#pragma once
// Driving a window while a run holds the GUI thread: steps taken on a timer as conditions come
// true, and a probe of how long the event loop went without running.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <utility>

namespace apptest {

// Actions taken one after the other, each once its condition holds, checked on a timer while
// a run (which the click on Send does not return from) pumps messages. An interval of 0 checks
// on every pass of the run's loop, for a run with no pause that could end of itself before a
// timer of some milliseconds is due.
class Steps : public QObject {
  public:
    explicit Steps(std::chrono::milliseconds interval = std::chrono::milliseconds(5))
        : interval_(interval) {
        connect(&timer_, &QTimer::timeout, this, [this] {
            if (!steps_.empty() && steps_.front().first()) {
                const auto act = std::move(steps_.front().second);
                steps_.pop_front();
                if (steps_.empty()) {
                    timer_.stop();  // a timer of 0 would otherwise spin through every pause
                }
                act();
            }
        });
    }
    Steps& When(std::function<bool()> condition, std::function<void()> act) {
        steps_.emplace_back(std::move(condition), std::move(act));
        if (!timer_.isActive()) {
            timer_.start(interval_);
        }
        return *this;
    }
    bool Done() const { return steps_.empty(); }

  private:
    std::chrono::milliseconds interval_;
    std::deque<std::pair<std::function<bool()>, std::function<void()>>> steps_;
    QTimer timer_;
};

// The longest time the window went without handling a 10 ms timer.
class LongestGap : public QObject {
  public:
    LongestGap() {
        connect(&ticker_, &QTimer::timeout, this,
                [this] { longest_ = std::max(longest_, sinceTick_.restart()); });
    }
    void Start() {
        sinceTick_.start();
        ticker_.start(10);
    }
    void Stop() { ticker_.stop(); }
    qint64 Longest() const { return longest_; }

  private:
    QTimer ticker_;
    QElapsedTimer sinceTick_;
    qint64 longest_ = 0;
};

}  // namespace apptest
