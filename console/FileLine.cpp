/*
 * Lays a file's line settings under the options read from the command line and returns the merged
 * copy. A setting moves over when the file has it and WasGiven does not find its name.
 */
#include "FileLine.h"

namespace console {

Options WithFileLine(Options options, const plan::LineSettings& line) {
    const auto take = [&options](const char* name, bool present, auto apply) {
        if (present && !WasGiven(options, name)) {
            apply();
            // ReadOptions keeps the frame options it reads in this same list, so the file's
            // settings stand there beside them.
            options.lineOptions.emplace_back(name);
        }
    };
    if (line.port && !WasGiven(options, "--port")) {
        const std::string& port = *line.port;
        const bool com =
            port.size() == 4 && (port.rfind("COM", 0) == 0 || port.rfind("com", 0) == 0);
        // Number and path exclude each other: COM3 gives 3 and an empty path, while /dev/ttyS0
        // gives 0 and itself.
        options.comNumber = com ? port[3] - '0' : 0;
        options.path = com ? "" : port;
    }
    take("--baud", line.baud.has_value(), [&] { options.baud = *line.baud; });
    take("--parity", line.parity.has_value(), [&] { options.parity = *line.parity; });
    take("--data-bits", line.dataBits.has_value(), [&] { options.dataBits = *line.dataBits; });
    take("--stop-bits", line.stopBits.has_value(), [&] { options.stopBits = *line.stopBits; });
    take("--flow", line.flow.has_value(), [&] { options.control.flow = *line.flow; });
    take("--dtr", line.dtr.has_value(), [&] { options.control.dtr = *line.dtr; });
    take("--rts", line.rts.has_value(), [&] { options.control.rts = *line.rts; });
    take("--break", line.breakMs.has_value(), [&] { options.breakMs = *line.breakMs; });
    take("--rs485", line.rs485.has_value(), [&] { options.control.rs485 = *line.rs485; });
    return options;
}

}  // namespace console
