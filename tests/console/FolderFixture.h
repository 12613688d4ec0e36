#pragma once
// A test of the program run in a folder of its own, which keeps its APD.LOG and files.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Program.h"
#include "support/TempFolder.h"

namespace consoletest {

class FolderFixture : public testing::Test {
  protected:
    explicit FolderFixture(const char* prefix) : folder(prefix) {}

    testsupport::TempFolder folder;

    // output: a descriptor for standard output instead of the pipe the test reads.
    Program::Setup With(std::vector<std::string> arguments, int output = -1) const {
        Program::Setup setup;
        setup.arguments = std::move(arguments);
        setup.folder = folder.Path();
        setup.outputDescriptor = output;
        return setup;
    }
    Finished Run(std::vector<std::string> arguments, int output = -1) const {
        Program program(MORVIK_PROGRAM, With(std::move(arguments), output));
        return program.Wait();
    }
};

}  // namespace consoletest
