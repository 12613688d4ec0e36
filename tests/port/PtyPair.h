#pragma once
// A real pseudo-terminal for the port's tests: the test holds the master side, the port under
// test opens the device side by its path. Fails the test (never skips) when none can be made.
// The pair also keeps a descriptor of the device side until it goes, so that the terminal's
// number is not handed to another program (another test) after the master is closed.

#include <chrono>
#include <string>
#include <string_view>

namespace porttest {

class PtyPair {
  public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    const std::string& Path() const { return path_; }
    int Master() const { return master_; }

    // Writes to the device side's input, as a device sending.
    void Send(std::string_view bytes) const;
    // Reads what the port wrote until count bytes came or the timeout passed.
    std::string Receive(std::size_t count,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // Pulls the plug: closes the master side.
    void CloseMaster();

  private:
    int master_ = -1;
    int held_ = -1;
    std::string path_;
};

}  // namespace porttest
