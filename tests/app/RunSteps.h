#pragma once
// Driving a window while a run holds the GUI thread: steps taken on a timer as conditions come
// true, and a probe of how long the event loop went without running.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <deque>
#include <functional>
#include <utility>

namespace apptest {

// Actions taken one after the other, each once its condition holds, checked on a timer while
// a run (which the click on Send does not return from) pumps messages.
class Steps : public QObject {
  public:
    Steps() {
        connect(&timer_, &QTimer::timeout, this, [this] {
            if (!steps_.empty() && steps_.front().first()) {
                const auto act = std::move(steps_.front().second);
                steps_.pop_front();
                act();
            }
        });
        timer_.start(5);
    }
    Steps& When(std::function<bool()> condition, std::function<void()> act) {
        steps_.emplace_back(std::move(condition), std::move(act));
        return *this;
    }
    bool Done() const { return steps_.empty(); }

  private:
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
