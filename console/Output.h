#pragma once
// Standard output, written by the run's own thread in whole pieces. A reader that went away
// (| head) closes it quietly; any other failure of the write closes it with its reason.

#include <string>
#include <string_view>

namespace console {

class Output {
  public:
    explicit Output(int descriptor);
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    void Write(std::string_view text);
    // Hands what is buffered to the descriptor, waiting while a pipe is full.
    void Flush();

    bool Closed() const { return closed_; }
    bool ReaderGone() const { return readerGone_; }
    const std::string& Failure() const { return failure_; }  // empty when the reader went
    bool IsTerminal() const { return terminal_; }

  private:
    int descriptor_;
    bool terminal_;
    bool closed_ = false;
    bool readerGone_ = false;
    std::string failure_;
    std::string buffer_;
};

}  // namespace console
