/*
 * Writes the pane's text to the output in order, with the colour codes around each piece, and
 * remembers whether the last line is still open. SetSelText() and AddLine() both end in Put(),
 * which keeps midLine_ and length_; EndLine() relies on midLine_ to add a break only where one is
 * due.
 */
#include "StdoutTerminal.h"

#include <climits>

namespace console {
namespace {

// The ANSI attributes closest to the pane's looks.
std::string_view Attributes(bool bold, exchange::Rgb colour) {
    if (colour == exchange::TxColour) {
        return bold ? "\x1b[1;31m" : "\x1b[31m";
    }
    if (colour == exchange::RxColour) {
        return bold ? "\x1b[1;32m" : "\x1b[32m";
    }
    return bold ? "\x1b[1m" : "";
}

constexpr std::string_view kPlain = "\x1b[0m";

}  // namespace

void StdoutTerminal::SetSelText(std::string_view text) {
    // Coloured piece by piece: a line break inside the text must not carry the colour along.
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // The piece keeps its line break: "a\nb" is put as "a\n" and then "b".
        end = end == std::string_view::npos ? text.size() : end + 1;
        Put(text.substr(start, end - start));
        start = end;
    }
}

void StdoutTerminal::AddLine(std::string_view text) {
    EndLine();
    Put(text);
    Put("\n");
}

void StdoutTerminal::EndLine() {
    if (midLine_) {
        Put("\n");
    }
}

void StdoutTerminal::Put(std::string_view text) {
    // Silent text changes neither midLine_ nor length_, so EndLine() adds no stray break for it.
    if (silent_ || text.empty()) {
        return;
    }
    const bool lineBreak = text.back() == '\n';
    const std::string_view body = lineBreak ? text.substr(0, text.size() - 1) : text;
    const std::string_view on = colours_ ? Attributes(bold_, colour_) : "";
    if (!body.empty()) {
        if (!on.empty()) {
            output_.Write(on);
        }
        output_.Write(body);
        if (!on.empty()) {
            output_.Write(kPlain);
        }
    }
    if (lineBreak) {
        output_.Write("\n");
    }
    midLine_ = !lineBreak;
    // Stops at INT_MAX; the room left is compared first because the sum itself could overflow.
    length_ = text.size() > static_cast<std::size_t>(INT_MAX - length_)
                  ? INT_MAX
                  : length_ + static_cast<int>(text.size());
}

}  // namespace console
