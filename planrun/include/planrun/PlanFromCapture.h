#pragma once
// A plan made of a capture (JSON Lines), to replay it as a regression test: the line of its
// first opening, and a step a request ("request N") that sends its bytes again and expects the
// reply it got there, byte for byte (after the echo, on a line the capture shows echoing), or
// the verdict it got when nothing came back.

#include <string>

namespace planrun {

// The plan's TOML for the capture at path into plan; why there is none, or "".
std::string PlanFromCapture(const std::string& path, std::string& plan);

}  // namespace planrun
