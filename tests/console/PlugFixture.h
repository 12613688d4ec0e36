#pragma once
// A test of the program against the loop-back plug, in a folder of its own.

#include <gtest/gtest.h>

#include <string>

#include "FolderFixture.h"
#include "support/LoopbackProcess.h"

namespace consoletest {

class PlugFixture : public FolderFixture {
  protected:
    PlugFixture() : FolderFixture("morvik-console") {}

    testsupport::LoopbackProcess plug{MORVIK_LOOPBACK, {}};
    std::string device = plug.FirstLine();
};

}  // namespace consoletest
