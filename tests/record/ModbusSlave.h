#pragma once
// A Modbus RTU slave on libmodbus for the length of a test: the program of
// tests/support/modbus, started with its options, on a pseudo-terminal of its own.
// Link the test with the modbus_slave target as a dependency and define MORVIK_MODBUS_SLAVE as
// its path (see tests/record/CMakeLists.txt).

#include <string>
#include <vector>

#include "support/LoopbackProcess.h"

namespace recordtest {

class ModbusSlave {
  public:
    explicit ModbusSlave(std::vector<std::string> options)
        : process_(MORVIK_MODBUS_SLAVE, std::move(options)), path_(process_.FirstLine()) {}
    const std::string& Path() const { return path_; }

  private:
    testsupport::LoopbackProcess process_;
    std::string path_;
};

}  // namespace recordtest
