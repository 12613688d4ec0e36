#pragma once
// A plan made of a capture (JSON Lines), to replay it as a regression test: the line of its
// first opening, and a step a request ("request N") that sends its bytes again and expects the
// reply it got there, byte for byte (after the echo, on a line the capture shows echoing), or
// the verdict it got when nothing came back. Of a slave's capture (morvik --serve), a step for
// each frame it heard, expecting the reply it sent, or no reply (a broadcast: none expected);
// but a request that came while it answered, which asked in turn would be answered.

#include <string>

namespace planrun {

// The plan's TOML for the capture at path into plan; why there is none, or "".
std::string PlanFromCapture(const std::string& path, std::string& plan);

}  // namespace planrun
