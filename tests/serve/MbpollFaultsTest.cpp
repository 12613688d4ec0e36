// Each --fault as Debian's mbpoll meets it: its exit status and what it prints, on a line of
// its own for each fault, so that no byte a fault left behind reaches the next poll.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ServeFixture.h"

namespace {

using servetest::Finished;
using servetest::kMap;
using servetest::Program;
using servetest::Serve;

TEST_F(Serve, EachFaultAsMbpollSeesIt) {
    struct Case {
        const char* fault;
        int status;
        const char* said;  // on standard error; on standard output when it read
    };
    const std::string failed = "Read output (holding) register failed: ";
    const char* values = "[0]: \t7\n[1]: \t8";
    const std::vector<Case> cases = {
        {"delay=100", 0, values},  // within mbpoll's 0.5 s
        {"delay=700", 1, "Connection timed out"},
        {"silent", 1, "Connection timed out"},
        {"crc-bad", 1, "Invalid CRC"},
        {"wrong-unit", 1, "Response not from requested slave"},
        {"exception=1", 1, "Illegal function"},
        {"exception=2", 1, "Illegal data address"},
        {"exception=3", 1, "Illegal data value"},
        {"exception=4", 1, "Slave device or server failure"},
        {"exception=5", 1, "Acknowledge"},
        {"exception=6", 1, "Slave device or server is busy"},
        {"exception=8", 1, "Memory parity error"},
        {"exception=10", 1, "Gateway path unavailable"},
        {"exception=11", 1, "Target device failed to respond"},
        {"exception=12", 1, "Invalid exception code"},
        {"short=3", 1, "Connection timed out"},
        {"short=8", 1, "Connection timed out"},  // all but the CRC's last byte
        {"extra=2", 0, values},
        {"split=30", 0, values},  // mbpoll waits 0.5 s for each next byte
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        testsupport::NullModem own;
        Program program(MORVIK_PROGRAM, With({"--serve", WriteMap(kMap), "--port", own.A(),
                                              "--baud", "9600", "--fault", c.fault}));
        ASSERT_TRUE(program.WaitForOutput("serving"));
        const Finished poll = Mbpoll({"-a", "1", "-t", "4", "-r", "0", "-c", "2", own.B()});
        EXPECT_EQ(poll.status, c.status) << poll.out << poll.err;
        if (c.status == 0) {
            EXPECT_NE(poll.out.find(c.said), std::string::npos) << poll.out;
            EXPECT_EQ(poll.err, "");
        } else {
            EXPECT_EQ(poll.err, failed + c.said + "\n");
        }
        ASSERT_TRUE(program.WaitForOutput("fault " + std::string(c.fault)));
        const Finished finished = End(program);
        EXPECT_EQ(finished.status, 0);
        EXPECT_NE(finished.out.find("served 1 request: "), std::string::npos) << finished.out;
    }
}

}  // namespace
