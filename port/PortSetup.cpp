/*
 * Closes the port, hands it the whole setup and only then starts the opening, which reads the
 * number, line and path from it.
 */
#include "port/PortSetup.h"

namespace port {

std::unique_ptr<PortOpening> StartOpening(TApdComPort& port, const PortSetup& setup) {
    port.SetOpen(false);
    port.SetComNumber(setup.comNumber);
    port.SetBaud(setup.line.baud);
    port.SetParity(setup.line.parity);
    port.SetDataBits(setup.line.dataBits);
    port.SetStopBits(setup.line.stopBits);
    port.SetControl(setup.line.control);
    port.SetDevicePath(setup.path);
    return port.StartOpening();
}

}  // namespace port
