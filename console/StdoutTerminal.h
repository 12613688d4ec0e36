#pragma once
// The terminal pane on standard output: each hex block a line of its own, text blocks run on.
// Requests bold red and received blocks green as ANSI colours when asked for; every line ends
// with the colour switched off again, so an interrupted run leaves the terminal as it was.

#include <string>

#include "Output.h"
#include "exchange/Terminal.h"

namespace console {

class StdoutTerminal : public exchange::Terminal {
  public:
    StdoutTerminal(Output& output, bool colours) : output_(output), colours_(colours) {}

    // When set, nothing is shown (--quiet, --json).
    void SetSilent(bool silent) { silent_ = silent; }
    // Ends a text run that is still open, so that what follows starts on a line of its own.
    void EndLine();

    void SetSelBold(bool bold) override { bold_ = bold; }
    void SetSelColour(exchange::Rgb colour) override { colour_ = colour; }
    int TextLength() const override { return length_; }
    void SetSelStart(int /*position*/) override {}  // text always goes at the end
    void SetSelText(std::string_view text) override;
    void AddLine(std::string_view text) override;
    void Clear() override {}  // what was printed stays printed
    void Repaint() override { output_.Flush(); }

  private:
    void Put(std::string_view text);

    Output& output_;
    bool colours_;
    bool silent_ = false;
    bool bold_ = false;
    exchange::Rgb colour_{};
    bool midLine_ = false;
    int length_ = 0;
};

}  // namespace console
