#pragma once
// A test of the program against the loop-back plug, in a folder of its own.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Program.h"
#include "support/LoopbackProcess.h"
#include "support/TempFolder.h"

namespace consoletest {

class PlugFixture : public testing::Test {
  protected:
    testsupport::TempFolder folder{"morvik-console"};
    testsupport::LoopbackProcess plug{MORVIK_LOOPBACK, {}};
    std::string device = plug.FirstLine();

    // output: a descriptor for standard output instead of the pipe the test reads.
    Program::Setup With(std::vector<std::string> arguments, int output = -1) {
        Program::Setup setup;
        setup.arguments = std::move(arguments);
        setup.folder = folder.Path();
        setup.outputDescriptor = output;
        return setup;
    }
    Finished Run(std::vector<std::string> arguments, int output = -1) {
        Program program(MORVIK_PROGRAM, With(std::move(arguments), output));
        return program.Wait();
    }
};

}  // namespace consoletest
