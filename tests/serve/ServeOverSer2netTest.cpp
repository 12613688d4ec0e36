// morvik --serve on a network port: ser2net on 127.0.0.1 in front of one end of a null-modem
// pair, the masters (libmodbus's and Debian's mbpoll) on the other end, as a slave sits behind
// a serial server on a bench. A server that ends is a line pulled: the slave says so and
// serves again once the server is back.

#include <gtest/gtest.h>
#include <modbus/modbus.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ServeFixture.h"
#include "support/NetworkServers.h"

namespace {

using servetest::Finished;
using servetest::Master;
using servetest::Serve;
using testsupport::Ser2net;

TEST_F(Serve, RealMastersReadWriteAndReadBackThroughSer2net) {
    struct Case {
        Ser2net::Protocol protocol;
        const char* scheme;
    };
    for (const Case c :
         {Case{Ser2net::Protocol::rfc2217, "rfc2217"}, Case{Ser2net::Protocol::tcp, "tcp"}}) {
        SCOPED_TRACE(c.scheme);
        Ser2net server(line.A(), c.protocol);
        // A raw TCP port carries no settings: ser2net's own 9600 baud stands.
        auto program =
            Start({}, c.protocol == Ser2net::Protocol::tcp ? "" : "9600", server.Url(c.scheme));
        {
            Master master(line.B());
            ASSERT_TRUE(master.Connected());
            servetest::ReadWriteAndReadBack(master);
        }
        const Finished write = Mbpoll({"-a", "1", "-t", "4", "-r", "4", line.B(), "321", "654"});
        EXPECT_EQ(write.status, 0) << write.err;
        const Finished back = Mbpoll({"-a", "1", "-t", "4", "-r", "3", "-c", "3", line.B()});
        EXPECT_EQ(back.status, 0) << back.err;
        EXPECT_NE(back.out.find("[3]: \t2000\n[4]: \t321\n[5]: \t654"), std::string::npos)
            << back.out;
        const Finished coil = Mbpoll({"-a", "1", "-t", "0", "-r", "14", line.B(), "1"});
        EXPECT_EQ(coil.status, 0) << coil.err;
        const Finished coils = Mbpoll({"-a", "1", "-t", "0", "-r", "13", "-c", "3", line.B()});
        EXPECT_NE(coils.out.find("[13]: \t0\n[14]: \t1\n[15]: \t1"), std::string::npos)
            << coils.out;
        const Finished outside = Mbpoll({"-a", "2", "-t", "4", "-r", "2", line.B()});
        EXPECT_EQ(outside.status, 1);
        EXPECT_EQ(outside.err, "Read output (holding) register failed: Illegal data address\n");
        const Finished finished = End(*program);
        EXPECT_EQ(finished.status, 0) << finished.err;
        EXPECT_EQ(finished.err, "");
        EXPECT_NE(finished.out.find("served 15 requests: 14 answered, 1 exception (02 x1)"),
                  std::string::npos)
            << finished.out;
    }
}

// The server ended mid-run takes the line away: the slave says it is gone, keeps serving
// nothing meanwhile, and answers again once it connected anew.
TEST_F(Serve, ALinePulledAtSer2netIsSaidAndServedAgainOnceBack) {
    Ser2net server(line.A());
    auto program = Start({}, "9600", server.Url());
    Master master(line.B());
    ASSERT_TRUE(master.Connected());
    std::uint16_t value = 0;
    ASSERT_EQ(modbus_write_register(master.Unit(1), 3, 33), 1) << modbus_strerror(errno);

    server.Stop();
    ASSERT_TRUE(
        program->WaitForError(server.Url() + " (COM1) is gone; waiting for it to come back"))
        << End(*program).err;
    EXPECT_EQ(modbus_read_registers(master.Unit(1), 3, 1, &value), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    // That request is lost on a real line; the terminal would keep it for the server's return.
    const auto moved = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (line.Moved(true).size() < 2 * 8 && std::chrono::steady_clock::now() < moved) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(line.Moved(true).size(), 2u * 8) << "the relay never moved the request";
    line.DropUnreadAtA();

    server.Start();
    ASSERT_TRUE(program->WaitForError(server.Url() + " (COM1) is back")) << End(*program).err;
    // The map kept what was written before the line went.
    modbus_flush(master.Unit(1));
    ASSERT_EQ(modbus_read_registers(master.Unit(1), 3, 1, &value), 1) << modbus_strerror(errno);
    EXPECT_EQ(value, 33);
    const Finished finished = End(*program);
    EXPECT_EQ(finished.status, 0) << finished.err;
    EXPECT_NE(finished.out.find("served 2 requests: 2 answered"), std::string::npos)
        << finished.out;
}

}  // namespace
