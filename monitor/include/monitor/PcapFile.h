#pragma once
// The frames of a listening run as a packet capture: one packet per frame (noise is none), its
// first byte's time to the microsecond, in link type 147, the first of the user link types,
// which serial capture tools use for Modbus RTU and a dissector table maps to it. One port: a
// pcap file; two: pcapng with an interface a port.

#include <cstdint>
#include <string>

#include "monitor/FrameCutter.h"
#include "monitor/RecordWriter.h"
#include "posix/UniqueFd.h"

namespace monitor {

class PcapFile {
  public:
    static constexpr std::uint32_t kLinkType = 147;

    // fd: the file, opened for writing; what it held is replaced by this capture.
    PcapFile(os::UniqueFd fd, int ports);

    // A frame of port (0 or 1).
    void Add(const CutFrame& frame, int port);
    // Writes what waits; the problem, once, when the file takes it no more ("" while it does).
    std::string Flush();

  private:
    RecordWriter writer_;
    std::string waiting_;
    bool next_;  // pcapng
};

}  // namespace monitor
