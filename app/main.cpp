// The command morvik. A run without a window (--send) is made here, in a program that links
// nothing of Qt, so a test station's run starts as fast as the device opens; everything else
// (the window, --help, --version, --list-ports) is the window program's, which this process
// becomes with the same arguments.

#include "WindowProgram.h"
#include "console/Console.h"
#include "posix/StandardDescriptors.h"

int main(int argc, char** argv) {
    os::EnsureStandardDescriptors();
    if (console::WantsConsole(argc, argv)) {
        return console::Main(argc, argv);
    }
    return window::Become(argv);
}
