#pragma once
// Where the COM numbers are kept and how the file is read and replaced. Nothing here is fatal:
// each failure comes back as a text for standard error.

#include <string>

#include "ComNumbers.h"

namespace devices {

// $XDG_CONFIG_HOME/morvik/com-numbers, else $HOME/.config/morvik/com-numbers (a relative
// XDG_CONFIG_HOME is ignored, as the XDG rules say); empty when neither gives a folder.
std::string ComNumberFilePath(const char* xdgConfigHome, const char* home);

struct LoadedNumbers {
    ComNumbers numbers;
    std::string problem;  // empty when the file was read whole or does not exist yet
};
LoadedNumbers LoadNumbers(const std::string& path);

// Creates the folder when needed and replaces the file in one step; returns what went wrong.
std::string SaveNumbers(const std::string& path, const ComNumbers& numbers);

}  // namespace devices
