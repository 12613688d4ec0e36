/*
 * Implements the terminal interface in memory, with no window behind it. The bold and colour
 * setters change a current look, which both ways of adding text then stamp on each character they
 * store in a shared list of lines. The readers rebuild plain text or runs of equal look from that
 * list. Calls that change the terminal are also logged by name, so their order can be checked.
 */
#pragma once
// A terminal that keeps its text as lines of styled characters, so a test reads back exactly
// what a user would see.

#include <stdexcept>
#include <string>
#include <vector>

#include "exchange/Terminal.h"

namespace testsupport {

struct StyledChar {
    char ch;
    bool bold;
    exchange::Rgb colour;
};

// A stretch of one line in one look.
struct Run {
    std::string text;
    bool bold;
    exchange::Rgb colour;
    friend bool operator==(const Run&, const Run&) = default;
};

class MemoryTerminal : public exchange::Terminal {
  public:
    explicit MemoryTerminal(std::size_t capacity = 1'000'000) : capacity_(capacity) {}

    void SetSelBold(bool bold) override {
        bold_ = bold;
        calls.push_back("bold");
    }
    void SetSelColour(exchange::Rgb colour) override {
        colour_ = colour;
        calls.push_back("colour");
    }
    // Counts one position per break between lines, whether it came as CR, LF or CR LF: "ab" and
    // "c" give 3 + 2 - 1 = 4.
    int TextLength() const override {
        int length = 0;
        for (const auto& line : lines_) {
            length += static_cast<int>(line.size()) + 1;
        }
        return lines_.empty() ? 0 : length - 1;
    }
    void SetSelStart(int position) override {
        if (position != TextLength()) {
            throw std::logic_error("this terminal only inserts at the end");
        }
    }
    void SetSelText(std::string_view text) override {
        calls.push_back("insert");
        // The first text needs a line to go into; empty text leaves the terminal with no lines.
        if (lines_.empty() && !text.empty()) {
            lines_.emplace_back();
        }
        for (char c : text) {
            // The flag outlives the call, so a CR ending one insert and an LF starting the next
            // still make one break.
            if (c == '\n' && lastWasCR_) {
                lastWasCR_ = false;
                continue;  // CR LF is one break
            }
            lastWasCR_ = (c == '\r');
            if (c == '\r' || c == '\n') {
                lines_.emplace_back();
            } else {
                lines_.back().push_back({c, bold_, colour_});
            }
        }
    }
    void AddLine(std::string_view text) override {
        calls.push_back("addline");
        // Checked after logging, so a refused call still shows in the log. Only this method
        // applies the limit.
        if (lines_.size() >= capacity_) {
            throw std::runtime_error("RichEdit line insertion error");
        }
        // Opens a new line even when the last one is empty: inserting "a\n" and then adding "b"
        // gives "a", "" and "b".
        lines_.emplace_back();
        for (char c : text) {
            lines_.back().push_back({c, bold_, colour_});
        }
        lastWasCR_ = false;
    }
    void Clear() override {
        // The current look, the log and the repaint count survive.
        lines_.clear();
        lastWasCR_ = false;
        calls.push_back("clear");
    }
    void Repaint() override {
        ++repaints;
        calls.push_back("repaint");
    }

    std::size_t LineCount() const { return lines_.size(); }
    std::string Line(std::size_t index) const {
        std::string text;
        for (const auto& c : lines_.at(index)) {
            text += c.ch;
        }
        return text;
    }
    std::vector<std::string> Lines() const {
        std::vector<std::string> all;
        for (std::size_t i = 0; i < lines_.size(); ++i) {
            all.push_back(Line(i));
        }
        return all;
    }
    std::vector<Run> Runs(std::size_t index) const {
        std::vector<Run> runs;
        for (const auto& c : lines_.at(index)) {
            // An empty line yields no runs.
            if (runs.empty() || runs.back().bold != c.bold || !(runs.back().colour == c.colour)) {
                runs.push_back({"", c.bold, c.colour});
            }
            runs.back().text += c.ch;
        }
        return runs;
    }

    std::vector<std::string> calls;
    int repaints = 0;

  private:
    std::size_t capacity_;
    std::vector<std::vector<StyledChar>> lines_;
    bool bold_ = false;
    exchange::Rgb colour_{};
    bool lastWasCR_ = false;
};

inline Run TxRun(std::string text) {
    return {std::move(text), true, exchange::TxColour};
}
inline Run RxRun(std::string text) {
    return {std::move(text), false, exchange::RxColour};
}

}  // namespace testsupport
