// morvik --serve as a program on one end of a null-modem pair of pseudo-terminals, with real
// masters on the other: libmodbus's master in the test and Debian's mbpoll. Every function read
// and written and read back, each exception as the master sees it, two units and a broadcast,
// a frame with a bad CRC ignored and counted, the quiet before each reply, --count, and a map's
// fault refused before the port opens.

#include <gtest/gtest.h>
#include <modbus/modbus.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <string>
#include <vector>

#include "ServeFixture.h"
#include "modbus/ModbusBytes.h"

namespace {

using modbustest::Frame;
using servetest::Finished;
using servetest::kMap;
using servetest::Master;
using servetest::Program;
using servetest::Serve;

TEST_F(Serve, EveryFunctionReadWrittenAndReadBackByLibmodbus) {
    auto program = Start();
    Master master(line.B());
    ASSERT_TRUE(master.Connected());
    servetest::ReadWriteAndReadBack(master);
    const Finished finished = End(*program);
    EXPECT_EQ(finished.status, 0) << finished.err;
    EXPECT_NE(finished.out.find("RX  01 06 00 09 BE EF"), std::string::npos) << finished.out;
    EXPECT_NE(finished.out.find("unit 1 write-register 9\n"), std::string::npos);
    EXPECT_NE(finished.out.find("  written 48879  +"), std::string::npos);
    EXPECT_NE(finished.out.find("  values 7 8 1000 2000 0 0 0 0 0 48879  +"), std::string::npos);
    EXPECT_NE(finished.out.find("served 10 requests: 10 answered, 0 exceptions, 0 broadcasts\n"
                                "unit 1: read-coils 1, read-discrete-inputs 1, read-holding 3, "
                                "read-input 1, write-coil 1, write-register 1, write-coils 1, "
                                "write-registers 1\n"
                                "ignored 0 frames:"),
              std::string::npos)
        << finished.out;
}

// What a libmodbus master meets: the exception's code as its errno (MODBUS_ENOBASE and the
// code), a timeout where nothing answers. Raw requests, since libmodbus refuses to send some.
TEST_F(Serve, EachExceptionAndSilenceAsLibmodbusSeesIt) {
    auto program = Start();
    Master master(line.B());
    ASSERT_TRUE(master.Connected());
    struct Case {
        const char* what;
        int unit;
        std::vector<std::uint8_t> request;  // without its CRC, which libmodbus adds
        int error;
    };
    const std::vector<Case> cases = {
        {"a function the unit does not serve", 2, {0x02, 0x01, 0, 0, 0, 1}, EMBXILFUN},
        {"a function of no table", 1, {0x01, 0x07}, EMBXILFUN},
        {"a quantity out of range", 1, {0x01, 0x03, 0, 0, 0, 0}, EMBXILVAL},
        {"a coil's value", 1, {0x01, 0x05, 0, 0, 0x12, 0x34}, EMBXILVAL},
        {"an address outside the map", 1, {0x01, 0x03, 0, 8, 0, 3}, EMBXILADD},
        {"an address of the other unit", 2, {0x02, 0x03, 0, 2, 0, 1}, EMBXILADD},
        {"a unit the map does not have", 3, {0x03, 0x03, 0, 0, 0, 1}, ETIMEDOUT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        modbus_flush(master.Unit(c.unit));
        ASSERT_GT(modbus_send_raw_request(master.Unit(c.unit), c.request.data(),
                                          static_cast<int>(c.request.size())),
                  0);
        std::uint8_t reply[MODBUS_RTU_MAX_ADU_LENGTH];
        errno = 0;
        const int got = modbus_receive_confirmation(master.Unit(c.unit), reply);
        const int met = got < 0                              ? errno
                        : got == 5 && (reply[1] & 0x80) != 0 ? MODBUS_ENOBASE + reply[2]
                                                             : 0;
        EXPECT_EQ(met, c.error) << modbus_strerror(met);
    }
    // libmodbus's own reading of an exception.
    std::uint8_t bits[1];
    EXPECT_EQ(modbus_read_bits(master.Unit(2), 0, 1, bits), -1);
    EXPECT_EQ(errno, EMBXILFUN);
    const Finished finished = End(*program);
    EXPECT_EQ(finished.status, 0);
    EXPECT_NE(finished.out.find("exception 01 (illegal function)"), std::string::npos);
    EXPECT_NE(
        finished.out.find("served 7 requests: 0 answered, 7 exceptions (01 x3, 02 x2, 03 x2)"),
        std::string::npos)
        << finished.out;
    EXPECT_NE(finished.out.find("ignored 1 frame: 0 with a bad CRC, 1 for other units"),
              std::string::npos)
        << finished.out;
}

TEST_F(Serve, TwoUnitsAnswerTheirOwnAndABroadcastLandsInBoth) {
    auto program = Start();
    Master master(line.B());
    ASSERT_TRUE(master.Connected());
    std::uint16_t value = 0;
    ASSERT_EQ(modbus_read_registers(master.Unit(2), 1, 1, &value), 1);
    EXPECT_EQ(value, 22);
    EXPECT_EQ(modbus_read_registers(master.Unit(2), 5, 1, &value), -1);
    EXPECT_EQ(errno, EMBXILADD);
    // No reply comes to a broadcast (this libmodbus waits its timeout for one), so the next
    // read meets only its own.
    if (modbus_write_register(master.Unit(MODBUS_BROADCAST_ADDRESS), 0, 4242) != 1) {
        EXPECT_EQ(errno, ETIMEDOUT) << modbus_strerror(errno);
    }
    for (const int unit : {1, 2}) {
        ASSERT_EQ(modbus_read_registers(master.Unit(unit), 0, 1, &value), 1) << unit;
        EXPECT_EQ(value, 4242) << unit;
    }
    const Finished finished = End(*program);
    EXPECT_NE(finished.out.find("broadcast write-register 0: carried out by 2 of 2 units, "
                                "not answered"),
              std::string::npos)
        << finished.out;
    EXPECT_NE(finished.out.find("1 broadcast\n"), std::string::npos);
    // Nothing went back for the broadcast: four requests, three replies.
    std::size_t replies = 0;
    for (const auto& block : line.Blocks()) {
        replies += block.towardA ? 0 : 1;
    }
    EXPECT_GE(replies, 3U);
    const std::vector<std::uint8_t> back = line.Moved(false);
    const std::vector<std::uint8_t> broadcastEcho = Frame("00 06 00 00 10 92");
    EXPECT_EQ(std::search(back.begin(), back.end(), broadcastEcho.begin(), broadcastEcho.end()),
              back.end());
}

// A frame with a bad CRC gets no reply and is counted; each reply starts no earlier than 3.5
// characters after its request (4.01 ms at 9600 baud, 11 bits a character).
TEST_F(Serve, ABadCrcIgnoredAndEachReplyAfterTheQuiet) {
    auto program = Start({"--count", "3"});
    std::vector<std::uint8_t> bad = Frame("01 03 00 00 00 01");
    bad.back() ^= 0x40;
    line.ToA(bad);
    ASSERT_TRUE(program->WaitForOutput("ignored: no frame with a good CRC")) << End(*program).out;
    const auto good = Frame("01 03 00 00 00 01");
    for (int i = 0; i < 3; ++i) {
        // Each after the last reply, and after the quiet that drops the bad one.
        const std::size_t before = line.Moved(false).size();
        line.ToA(good);
        for (int wait = 0; wait < 2000 && line.Moved(false).size() < before + 7; ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    const Finished finished = program->Wait();
    EXPECT_EQ(finished.status, 0) << finished.err;
    EXPECT_NE(finished.out.find("served 3 requests"), std::string::npos);
    EXPECT_NE(finished.out.find("1 with a bad CRC"), std::string::npos) << finished.out;
    const auto blocks = line.Blocks();
    std::optional<testsupport::NullModem::Clock::time_point> asked;
    int replies = 0;
    for (const auto& block : blocks) {
        if (block.towardA && block.bytes == good) {
            asked = block.at;
        } else if (!block.towardA && asked) {
            EXPECT_GE(block.at - *asked, std::chrono::microseconds(4010));
            asked.reset();
            ++replies;
        }
    }
    EXPECT_EQ(replies, 3);
}

class ServeOnAnEchoingLine : public Serve {
  protected:
    ServeOnAnEchoingLine() : Serve(true) {}
};

// The slave hears each of its replies back: the echo is dropped, never taken for a request or
// counted as a bad frame; a request that comes while a reply waits is ignored and counted.
// At 1200 baud the copy may come 32 ms after the reply (3.5 characters), room enough for the
// relay's own delay on a loaded machine.
TEST_F(ServeOnAnEchoingLine, ItsOwnEchoDroppedAndARequestWhileAnsweringIgnored) {
    auto program = Start({}, "1200");
    {
        Master master(line.B());
        ASSERT_TRUE(master.Connected());
        std::uint16_t registers[3] = {};
        for (int round = 0; round < 3; ++round) {
            ASSERT_EQ(modbus_write_register(master.Unit(1), 5, 100 + round), 1)
                << modbus_strerror(errno);
            ASSERT_EQ(modbus_read_registers(master.Unit(1), 4, 3, registers), 3)
                << modbus_strerror(errno);
            EXPECT_EQ(registers[1], 100 + round);
        }
    }
    // The relay gives the master its reply before it echoes it: the last echo first, as on a
    // real line, where the echo comes as the reply goes out.
    ASSERT_TRUE(program->WaitForOutput("RX  01 03 06 00 00 00 66 00 00 C1 6A  echo of the reply"));
    // Two requests at once: the second comes while the first is being answered.
    std::vector<std::uint8_t> two = Frame("01 03 00 00 00 01");
    const std::vector<std::uint8_t> second = Frame("02 03 00 00 00 01");
    two.insert(two.end(), second.begin(), second.end());
    line.ToA(two);
    ASSERT_TRUE(program->WaitForOutput("ignored: came while answering"));
    ASSERT_TRUE(program->WaitForOutput("RX  01 03 02 00 07 F9 86  echo of the reply"))
        << End(*program).out;
    const Finished finished = End(*program);
    EXPECT_EQ(finished.status, 0);
    std::size_t echoes = 0;
    for (std::size_t at = 0; (at = finished.out.find("echo of the reply", at)) != std::string::npos;
         ++at) {
        ++echoes;
    }
    EXPECT_EQ(echoes, 7U) << finished.out;
    EXPECT_NE(finished.out.find("served 7 requests: 7 answered"), std::string::npos)
        << finished.out;
    EXPECT_NE(finished.out.find("ignored 1 frame: 0 with a bad CRC, 0 for other units, 1 while "
                                "answering"),
              std::string::npos)
        << finished.out;
}

// Each --fault as libmodbus's master meets it, and for those a master cannot tell, the bytes
// and their gaps on the line.
TEST_F(Serve, EachFaultAsTheMasterAndTheLineSeeIt) {
    struct Case {
        const char* fault;
        int error;                      // libmodbus's errno, 0: the read succeeds
        std::chrono::milliseconds gap;  // at least this between request and reply, or halves
        std::size_t extra;              // bytes after the reply
    };
    using std::chrono::milliseconds;
    const std::vector<Case> cases = {
        {"silent", ETIMEDOUT, milliseconds(0), 0},
        {"crc-bad", EMBBADCRC, milliseconds(0), 0},
        {"wrong-unit", EMBBADSLAVE, milliseconds(0), 0},
        {"exception=4", MODBUS_ENOBASE + 4, milliseconds(0), 0},
        {"short=3", ETIMEDOUT, milliseconds(0), 0},
        {"delay=150", 0, milliseconds(150), 0},
        {"delay=700", ETIMEDOUT, milliseconds(0), 0},  // beyond the master's 500 ms
        {"extra=2", 0, milliseconds(0), 2},
        {"split=30", 0, milliseconds(30), 0},
    };
    const std::vector<std::uint8_t> reply = Frame("01 03 04 00 07 00 08");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        testsupport::NullModem own;
        std::vector<std::string> arguments = {"--serve", WriteMap(kMap), "--port",  own.A(),
                                              "--baud",  "9600",         "--fault", c.fault};
        Program program(MORVIK_PROGRAM, With(arguments));
        ASSERT_TRUE(program.WaitForOutput("serving"));
        {
            Master master(own.B());
            ASSERT_TRUE(master.Connected());
            std::uint16_t registers[2] = {};
            errno = 0;
            const int got = modbus_read_registers(master.Unit(1), 0, 2, registers);
            EXPECT_EQ(got < 0 ? errno : 0, c.error) << modbus_strerror(errno);
            if (c.error == 0) {
                EXPECT_EQ(registers[1], 8);
            }
        }
        ASSERT_TRUE(program.WaitForOutput("fault " + std::string(c.fault)));
        const Finished finished = End(program);
        EXPECT_NE(finished.out.find("1 fault ("), std::string::npos) << finished.out;
        const auto blocks = own.Blocks();
        std::vector<std::uint8_t> back = own.Moved(false);
        if (c.error == 0) {
            std::vector<std::uint8_t> expected = reply;
            expected.insert(expected.end(), c.extra, 0x00);
            EXPECT_EQ(back, expected);
        }
        if (c.gap.count() > 0) {
            // The largest gap on the line: before the reply (delay) or inside it (split).
            auto widest = testsupport::NullModem::Clock::duration::zero();
            for (std::size_t i = 1; i < blocks.size(); ++i) {
                widest = std::max(widest, blocks[i].at - blocks[i - 1].at);
            }
            // The relay may read the first half late, so a split's gap can look shorter than
            // it was; far more than the 1.5 characters (1.7 ms) that break a frame all the same.
            EXPECT_GE(widest, c.gap / 2);
        }
    }
}

// The map's faults meet only their requests, every Nth of them or by chance; a chance with a
// seed gives the same run twice.
TEST_F(Serve, TheMapsFaultsMeetTheirRequestsInTurn) {
    const std::string map = WriteMap(std::string(kMap) + R"(
[[fault]]
unit = 1
function = 3
address = 100
exception = 4

[[fault]]
unit = 2
every = 2
silent = true

[[fault]]
function = 4
chance = 0.5
seed = 7
crc-bad = true
)");
    std::vector<std::vector<int>> runs;
    for (int run = 0; run < 2; ++run) {
        testsupport::NullModem own;
        Program program(MORVIK_PROGRAM,
                        With({"--serve", map, "--port", own.A(), "--baud", "9600"}));
        ASSERT_TRUE(program.WaitForOutput("serving"));
        Master master(own.B());
        ASSERT_TRUE(master.Connected());
        std::uint16_t registers[2] = {};
        EXPECT_EQ(modbus_read_registers(master.Unit(1), 0, 2, registers), 2);
        EXPECT_EQ(modbus_read_registers(master.Unit(1), 99, 2, registers), -1);
        EXPECT_EQ(errno, MODBUS_ENOBASE + 4);
        for (int i = 0; i < 4; ++i) {
            const int got = modbus_read_registers(master.Unit(2), 0, 1, registers);
            EXPECT_EQ(got < 0 ? errno : 0, i % 2 == 0 ? 0 : ETIMEDOUT) << i;
        }
        std::vector<int> met;
        for (int i = 0; i < 16; ++i) {
            const int got = modbus_read_input_registers(master.Unit(1), 0, 1, registers);
            met.push_back(got < 0 ? errno : 0);
            EXPECT_TRUE(met.back() == 0 || met.back() == EMBBADCRC) << modbus_strerror(errno);
        }
        runs.push_back(met);
        const Finished finished = End(program);
        EXPECT_NE(finished.out.find("fault exception=4"), std::string::npos) << finished.out;
    }
    EXPECT_EQ(runs[0], runs[1]);
    EXPECT_NE(std::count(runs[0].begin(), runs[0].end(), 0), 0);
    EXPECT_NE(std::count(runs[0].begin(), runs[0].end(), EMBBADCRC), 0);
}

// One box checking both ends: a plan run against the slave passes step for step, and a fault
// fails the step that meets it with the plan's verdict.
TEST_F(Serve, APlanAgainstTheSlavePassesAndAFaultFailsItsStep) {
    const std::string plan = folder.Path() + "/plan.toml";
    std::ofstream(plan) << R"(name = "against the slave"
unit = 1
reply-timeout = 300

[[step]]
name = "holding"
read-holding = { address = 0, count = 2 }
values = [7, 8]

[[step]]
name = "voltage"
read-holding = { address = 100, count = 1 }
fields = [{ name = "volts", offset = 0, type = "u16", scale = 0.1, min = 12.29, max = 12.31 }]

[[step]]
name = "write"
write-register = { address = 5, value = 77 }

[[step]]
name = "read back"
read-holding = { address = 5, count = 1 }
values = [77]

[[step]]
name = "outside"
read-holding = { address = 10, count = 1 }
expect-exception = 2

[[step]]
name = "coils"
write-coils = { address = 0, values = [1, 0, 1] }

[[step]]
name = "coils back"
read-coils = { address = 0, count = 3 }
values = [1, 0, 1]
)";
    for (const bool faulty : {false, true}) {
        SCOPED_TRACE(faulty ? "with a fault" : "as mapped");
        testsupport::NullModem own;
        const std::string map = WriteMap(
            std::string(kMap) +
            (faulty ? "\n[[fault]]\nunit = 1\nfunction = 3\naddress = 5\ncrc-bad = true\n" : ""));
        Program slave(MORVIK_PROGRAM, With({"--serve", map, "--port", own.A(), "--baud", "9600"}));
        ASSERT_TRUE(slave.WaitForOutput("serving"));
        const Finished run = Run({"--plan", plan, "--port", own.B(), "--baud", "9600"});
        End(slave);
        if (!faulty) {
            EXPECT_EQ(run.status, 0) << run.out << run.err;
            EXPECT_NE(run.out.find("Summary: 7 steps, 7 passed, 0 failed"), std::string::npos)
                << run.out;
        } else {
            EXPECT_EQ(run.status, 1) << run.out << run.err;
            EXPECT_NE(run.out.find("CRC bad"), std::string::npos) << run.out;
            EXPECT_NE(run.out.find("step read back: failed"), std::string::npos) << run.out;
            EXPECT_NE(run.out.find("Summary: 7 steps, 6 passed, 1 failed"), std::string::npos)
                << run.out;
        }
    }
}

TEST_F(Serve, MbpollReadsWritesAndMeetsAnException) {
    auto program = Start();
    Finished read = Mbpoll({"-a", "1", "-t", "4", "-r", "0", "-c", "2", line.B()});
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_NE(read.out.find("[0]: \t7\n[1]: \t8"), std::string::npos) << read.out;
    Finished write = Mbpoll({"-a", "1", "-t", "4", "-r", "4", line.B(), "321"});
    EXPECT_EQ(write.status, 0) << write.err;
    Finished back = Mbpoll({"-a", "1", "-t", "4", "-r", "4", "-c", "1", line.B()});
    EXPECT_NE(back.out.find("[4]: \t321"), std::string::npos) << back.out;
    Finished coils = Mbpoll({"-a", "1", "-t", "0", "-r", "0", line.B(), "1", "0", "1"});
    EXPECT_EQ(coils.status, 0) << coils.err;
    Finished inputs = Mbpoll({"-a", "1", "-t", "1", "-r", "0", "-c", "3", line.B()});
    EXPECT_NE(inputs.out.find("[0]: \t1\n[1]: \t0\n[2]: \t1"), std::string::npos) << inputs.out;
    Finished outside = Mbpoll({"-a", "1", "-t", "3", "-r", "1", "-c", "2", line.B()});
    EXPECT_EQ(outside.status, 1);
    EXPECT_NE(outside.err.find("Read input register failed: Illegal data address"),
              std::string::npos)
        << outside.err;
    Finished nobody = Mbpoll({"-a", "9", "-t", "4", "-r", "0", line.B()});
    EXPECT_EQ(nobody.status, 1);
    EXPECT_NE(nobody.err.find("Connection timed out"), std::string::npos) << nobody.err;
    const Finished finished = End(*program);
    EXPECT_EQ(finished.status, 0);
    EXPECT_NE(finished.out.find("unit 1 write-coils 0-2"), std::string::npos) << finished.out;
}

TEST_F(Serve, AMapsFaultIsRefusedBeforeThePortOpens) {
    const std::string map = WriteMap("[[unit]]\naddress = 1\nholdng = []\n");
    // The port does not exist: a run that opened it would end 3.
    const Finished finished = Run({"--serve", map, "--port", folder.Path() + "/no-such-tty"});
    EXPECT_EQ(finished.status, 2);
    EXPECT_EQ(finished.err, "morvik: " + map + ":3:1: unknown key 'holdng' in unit 1\n");
    EXPECT_TRUE(finished.out.empty());
    const Finished missing =
        Run({"--serve", WriteMap(kMap), "--port", folder.Path() + "/no-such-tty"});
    EXPECT_EQ(missing.status, 3) << missing.err;
    const Finished badFault = Run({"--serve", WriteMap(kMap), "--fault", "delay=x", "--port",
                                   folder.Path() + "/no-such-tty"});
    EXPECT_EQ(badFault.status, 2);
    EXPECT_EQ(badFault.err, "morvik: --fault: delay takes =N, N from 1 to 60000, not 'delay=x'\n");
    const Finished refused = Run({"--serve", map, "--send", "01"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("--send cannot go with --serve"), std::string::npos) << refused.err;
}

}  // namespace
