#pragma once
// COM1 to COM4 on this machine: the devices present, the numbers they keep, and the path each
// COM number opens, with what it is, for the port dialog and --list-ports.
//
// Nothing is looked at until the first Refresh, so the program starts without touching sysfs.
// Each refresh locks the number file, reads it again, hands out numbers and writes it only when
// what it records changed, so any number of processes agree on the numbers. A file that cannot
// be read is left as it is; problems go to standard error, each once, and never stop anything:
// the numbers of the run are then handed out the same way, in memory.

#include <array>
#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "ComNumberFile.h"
#include "ComNumbers.h"
#include "PortPath.h"
#include "SerialPorts.h"

namespace devices {

class ComPorts {
  public:
    struct Options {
        std::string root;        // "" for this machine; a folder laid out like it for tests
        std::string numberFile;  // empty: numbers are kept for this run only
        ComPaths commandLine;    // --com1 .. --com4
    };

    // This machine's devices and the user's number file, with the command line's paths. Reads
    // the environment, so before any thread that may change it exists.
    static Options ForThisMachine(const ComPaths& commandLine);

    explicit ComPorts(Options options);

    // Looks at the devices again, gives newcomers their numbers and writes the file when what
    // it records changed. now: seconds since 1970. Waits for the number file's lock at most
    // lockWait; when another process holds it longer, the numbers are read without it and
    // written at a later look (WritePending).
    void Refresh(std::int64_t now,
                 std::chrono::milliseconds lockWait = NumberFileLock::kLongestWait);
    bool Refreshed() const { return refreshed_; }
    // The last look could not write what changed, as another process held the lock.
    bool WritePending() const { return writePending_; }

    struct Row {
        int number = 0;  // 1..4; 0 for a port present without a number
        PortPath path;   // what COMn opens and which rule chose it
        bool present = false;
        bool console = false;  // the path is a system console's
        // A serial port on another machine (rfc2217://, tcp://): whether it is there is only
        // known by connecting, which the list never does by itself.
        bool network = false;
        // "FT232R USB UART (FTDI) - /dev/ttyUSB0", "not connected (CP2102, 0001)", "free",
        // "system console - /dev/ttyS0", "network port (RFC 2217)"
        std::string what;
    };
    // $MORVIK_COMn is read at each call, so it may change while the program runs.
    Row RowFor(int number) const;
    // The row of COMn about to be opened: the devices are looked at first unless they were
    // already, and standard error hears of it when that is a system console.
    Row ForOpening(int number);
    // Ports present that hold no number: system consoles, and any beyond four adapters present.
    std::vector<Row> Unnumbered() const;

    const std::string& Root() const { return options_.root; }

  private:
    void Report(const std::string& problem);
    std::vector<std::string> SeenNow(const std::vector<SerialPort>& found) const;
    void RefreshFromFile(const NumberFileLock& lock, std::int64_t now,
                         const std::vector<std::string>& seen);
    const SerialPort* PortAt(const std::string& path) const;
    bool IsConsole(const std::string& path) const;
    std::string WhatIsAt(const std::string& path) const;
    std::string StandardPath(int number) const;

    Options options_;
    bool refreshed_ = false;
    bool writePending_ = false;
    bool inMemory_ = false;  // the file is not read or written again in this run
    std::vector<SerialPort> ports_;
    std::set<std::string> consoles_;
    ComNumbers numbers_;
    std::set<std::string> reported_;
};

// The line for standard error when a row opens a system console; empty for any other.
std::string ConsoleWarning(const ComPorts::Row& row);

}  // namespace devices
