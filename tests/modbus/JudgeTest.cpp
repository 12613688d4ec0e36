// The verdict on a reply window: the Modbus RTU checks in their order, the echo rules, the
// decoded values, the expected bytes, and when a window's reply is complete.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ModbusBytes.h"
#include "modbus/ReplyJudge.h"
#include "modbus/ReplyPattern.h"

namespace {

using modbustest::Bytes;
using modbustest::Frame;
using modbustest::Hex;
using Completion = modbus::ReplyJudge::Completion;
using modbus::EchoRule;

// The tests share one path: build the rules, make a judge from the request and those rules, add
// the window, then ask for the verdict and the state. The window is what came back after the
// request, so it may begin with a copy of that request, and much of the code here is about telling
// such an echo from a reply. Verdict and state are checked apart, because a window can be complete
// and still fail, or pass while it is open. The last tests take the pattern and the exception
// texts on their own, without a judge.
Bytes Join(Bytes first, const Bytes& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// Sets the echo rule and leaves the other rules at their defaults; a test that needs what the line
// showed sets that afterwards.
modbus::ReplyRules Rules(EchoRule echo) {
    modbus::ReplyRules rules;
    rules.echo = echo;
    return rules;
}

// The size must not exceed the length of the bytes, since the end iterator is not checked.
Bytes Cut(const Bytes& bytes, std::size_t size) {
    return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size)};
}

const Bytes kRead2 = Frame("01 03 00 00 00 02");  // two holding registers from 0
// Nine bytes: unit, function, a byte count of 4, registers 0x0100 and 0x0101, and the CRC 3B 9F.
// Rows below cut it at 4 or 8 and write the tail by hand, so a change here must be carried into
// them.
const Bytes kRead2Reply = Frame("01 03 04 01 00 01 01");
const Bytes kWrite = Frame("01 06 00 01 00 03");  // register 1 := 3; its reply is itself
const Bytes kCoils = Frame("01 01 00 00 00 0A");  // ten coils
// Unit 0 addresses all servers and none may answer, so silence is the good outcome here, where
// after other requests it is a failure.
const Bytes kBroadcast = Frame("00 06 00 01 00 03");
const Bytes kServerId = Frame("01 11");  // a function of no fixed length

// Rows are filled by position, so a new member belongs at the end, with a default, or the existing
// rows shift. The defaults let a row leave out the echo rule, the exception and the values when it
// expects nothing special of them.
struct Case {
    const char* what;
    Bytes request;
    Bytes window;  // everything received, echo included
    const char* verdict;
    Completion state;
    EchoRule echo = EchoRule::automatic;
    std::optional<std::uint8_t> exception = std::nullopt;
    std::optional<std::vector<std::uint16_t>> values = std::nullopt;
};

// A fault found early hides the later ones: CRC, then unit, then function or exception, then
// length. So an exception from unit 5 is "wrong unit" and carries no code. Before a byte count has
// come, the expected length is taken from the request: two registers make 3 + 4 + 2 = 9, hence "1
// of 9". For a function of no fixed length a CRC that holds may do so by chance midway, so the
// state is afterQuiet: the reply counts as ended once the line falls silent.
TEST(Judge, ModbusRepliesInTheOrderOfTheirChecks) {
    const std::vector<Case> cases = {
        {"nothing", kRead2, {}, "no reply", Completion::open},
        // A reply of 1 to 3 bytes is no frame, whatever its bytes.
        {"one byte", kRead2, Hex("01"), "short reply (1 of 9 bytes)", Completion::open},
        {"two bytes", kRead2, Hex("01 03"), "short reply (2 of 9 bytes)", Completion::open},
        {"three bytes", kRead2, Hex("01 03 04"), "short reply (3 of 9 bytes)", Completion::open},
        {"three bytes that end in their CRC", kRead2, Frame("01"), "short reply (3 of 4 bytes)",
         Completion::open},
        {"all but the last", kRead2, Cut(kRead2Reply, 8), "short reply (8 of 9 bytes)",
         Completion::open},
        {"answered", kRead2, kRead2Reply, "CRC ok", Completion::complete, EchoRule::automatic,
         std::nullopt, std::vector<std::uint16_t>{0x0100, 0x0101}},
        {"a byte changed", kRead2, Join(Cut(kRead2Reply, 4), Hex("01 01 01 3B 9F")), "CRC bad",
         Completion::complete},
        {"a CRC byte changed", kRead2, Join(Cut(kRead2Reply, 8), Hex("9E")), "CRC bad",
         Completion::complete},
        {"another unit", kRead2, Frame("02 03 04 01 00 01 01"), "wrong unit", Completion::complete},
        {"exception 02", kRead2, Frame("01 83 02"), "exception 02 (illegal data address)",
         Completion::complete, EchoRule::automatic, 0x02},
        {"exception 0B", kRead2, Frame("01 83 0B"),
         "exception 0B (gateway target device failed to respond)", Completion::complete,
         EchoRule::automatic, 0x0B},
        {"exception without a name", kRead2, Frame("01 83 07"), "exception 07",
         Completion::complete, EchoRule::automatic, 0x07},
        {"exception from another unit", kRead2, Frame("05 83 02"), "wrong unit",
         Completion::complete},
        {"another function", kRead2, Frame("01 04 04 01 00 01 01"), "wrong function",
         Completion::complete},
        {"one register of two", kRead2, Frame("01 03 02 01 00"), "length bad",
         Completion::complete},
        {"two frames", kRead2, Join(kRead2Reply, kRead2Reply), "trailing 9 bytes",
         Completion::complete, EchoRule::automatic, std::nullopt,
         std::vector<std::uint16_t>{0x0100, 0x0101}},
        {"one byte more", kRead2, Join(kRead2Reply, Hex("00")), "trailing 1 bytes",
         Completion::complete, EchoRule::automatic, std::nullopt,
         std::vector<std::uint16_t>{0x0100, 0x0101}},
        {"write answered", kWrite, kWrite, "CRC ok", Completion::complete, EchoRule::no},
        {"write of another value", kWrite, Frame("01 06 00 01 00 04"), "wrong value",
         Completion::complete},
        {"write to another address", kWrite, Frame("01 06 00 02 00 03"), "wrong value",
         Completion::complete},
        {"coils", kCoils, Frame("01 01 02 CD 01"), "CRC ok", Completion::complete,
         EchoRule::automatic, std::nullopt,
         std::vector<std::uint16_t>{1, 0, 1, 1, 0, 0, 1, 1, 1, 0}},
        {"coils counted wrong", kCoils, Frame("01 01 01 CD"), "length bad", Completion::complete},
        {"broadcast unanswered", kBroadcast, {}, "broadcast", Completion::open},
        {"broadcast answered", kBroadcast, Frame("00 06 00 01 00 03 00"), "reply to a broadcast",
         Completion::open},
        {"broadcast echoed or answered", kBroadcast, kBroadcast, "echo or reply", Completion::open},
        {"no fixed length", kServerId, Frame("01 11 02 AB FF"), "CRC ok", Completion::afterQuiet},
        {"no fixed length, no CRC yet", kServerId, Hex("01 11 02 AB FF"), "CRC bad",
         Completion::open},
        {"no fixed length, short", kServerId, Hex("01 11 02"), "short reply (3 of 4 bytes)",
         Completion::open},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const modbus::ReplyRules rules = Rules(c.echo);
        modbus::ReplyJudge judge(c.request, rules);
        judge.Add(c.window);
        EXPECT_TRUE(judge.Modbus());
        const modbus::Judgement judgement = judge.Verdict();
        EXPECT_EQ(judgement.verdict, c.verdict);
        // With no expected bytes or verdict in the rules, these two are the passing verdicts of
        // this table. "echo or reply" does not pass, since it leaves open whether the server
        // answered.
        const bool passes = judgement.verdict == "CRC ok" || judgement.verdict == "broadcast";
        EXPECT_EQ(judgement.pass, passes);
        EXPECT_EQ(judgement.exception, c.exception);
        // Values are given even when the verdict fails for trailing bytes, because the first frame
        // is sound; a bad CRC or a wrong unit gives none.
        EXPECT_EQ(judgement.values, c.values);
        EXPECT_EQ(judge.State(), c.state);
        // The count covers the whole window, bytes after the frame included.
        EXPECT_EQ(judge.Received(), c.window.size());
    }
}

// Under the automatic rule a full copy at the start is taken off, but part of one is read as a
// reply: 01 03 00 has a byte count of 0, so 3 + 0 + 2 = 5 bytes are expected and the verdict is "3
// of 5". Under yes the copy is required, and a good reply without it fails as "no echo" although
// its state is complete. Under no the copy itself is cut as a reply of those 5 bytes, and its CRC
// does not hold.
TEST(Judge, TheEchoIsTakenOffByItsRule) {
    // 8 bytes of request and 9 of reply.
    const Bytes echoAndReply = Join(kRead2, kRead2Reply);
    const std::vector<Case> cases = {
        {"auto: a lone copy of a read", kRead2, kRead2, "echo only", Completion::open},
        {"auto: a copy, then the reply", kRead2, echoAndReply, "CRC ok", Completion::complete},
        {"auto: part of a copy", kRead2, Cut(kRead2, 3), "short reply (3 of 5 bytes)",
         Completion::open},
        {"auto: a reply alone", kRead2, kRead2Reply, "CRC ok", Completion::complete},
        {"auto: a lone copy of a write may be either", kWrite, kWrite, "echo or reply",
         Completion::open},
        {"yes: a copy, then the reply", kRead2, echoAndReply, "CRC ok", Completion::complete,
         EchoRule::yes},
        {"yes: a copy, then nothing", kRead2, kRead2, "no reply", Completion::open, EchoRule::yes},
        {"yes: a reply without its echo", kRead2, kRead2Reply, "no echo", Completion::complete,
         EchoRule::yes},
        {"yes: nothing at all", kRead2, {}, "no echo", Completion::open, EchoRule::yes},
        {"yes: part of the echo", kRead2, Cut(kRead2, 3), "no echo", Completion::open,
         EchoRule::yes},
        {"yes: a write echoed and answered", kWrite, Join(kWrite, kWrite), "CRC ok",
         Completion::complete, EchoRule::yes},
        {"yes: a write echoed only", kWrite, kWrite, "no reply", Completion::open, EchoRule::yes},
        // The CRC of a reply of no fixed length is its own, not the window's with the echo.
        {"yes: a copy, then a reply of no fixed length", kServerId,
         Join(kServerId, Frame("01 11 02 AB FF")), "CRC ok", Completion::afterQuiet, EchoRule::yes},
        {"auto: a copy, then a reply of no fixed length", kServerId,
         Join(kServerId, Frame("01 11 02 AB FF")), "CRC ok", Completion::afterQuiet},
        // A copy cut as a reply to 03: a byte count of 0, 5 bytes, a CRC that does not hold.
        {"no: a copy is judged as the reply", kRead2, kRead2, "CRC bad", Completion::complete,
         EchoRule::no},
        {"no: a copy, then the reply", kRead2, echoAndReply, "CRC bad", Completion::complete,
         EchoRule::no},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const modbus::ReplyRules rules = Rules(c.echo);
        modbus::ReplyJudge judge(c.request, rules);
        judge.Add(c.window);
        EXPECT_EQ(judge.Verdict().verdict, c.verdict);
        EXPECT_EQ(judge.State(), c.state);
    }
}

// A lone copy of a write or a broadcast is read by what the windows before showed of the line;
// under yes and no the rule alone decides.
TEST(Judge, ALoneCopyIsJudgedByWhatTheLineShowed) {
    // The window is the request itself in all of these rows, so it needs no member; what varies is
    // the rule and what is known of the line.
    struct Learnt {
        const char* what;
        Bytes request;
        EchoRule echo;
        modbus::LineEcho line;
        const char* verdict;
        Completion state;
    };
    using modbus::LineEcho;
    // The reply to a single write equals the request, so the bytes alone can't tell an echo from
    // an answer. On a line known to echo, the copy is taken off and nothing is left: "no reply"
    // for a write, a pass for a broadcast. On a silent line the copy is the server's own: "CRC ok"
    // for a write, a fault for a broadcast. With nothing learnt the verdict stays undecided and
    // the state open, as a reply may still follow.
    const std::vector<Learnt> cases = {
        {"write, nothing learnt", kWrite, EchoRule::automatic, LineEcho::unknown, "echo or reply",
         Completion::open},
        {"write on an echoing line", kWrite, EchoRule::automatic, LineEcho::echoes, "no reply",
         Completion::open},
        {"write on a silent line", kWrite, EchoRule::automatic, LineEcho::silent, "CRC ok",
         Completion::complete},
        {"coil write, nothing learnt", Frame("01 05 00 02 FF 00"), EchoRule::automatic,
         LineEcho::unknown, "echo or reply", Completion::open},
        {"broadcast, nothing learnt", kBroadcast, EchoRule::automatic, LineEcho::unknown,
         "echo or reply", Completion::open},
        {"broadcast on an echoing line", kBroadcast, EchoRule::automatic, LineEcho::echoes,
         "broadcast", Completion::open},
        {"broadcast on a silent line", kBroadcast, EchoRule::automatic, LineEcho::silent,
         "reply to a broadcast", Completion::open},
        {"broadcast under yes", kBroadcast, EchoRule::yes, LineEcho::unknown, "broadcast",
         Completion::open},
        {"broadcast under no", kBroadcast, EchoRule::no, LineEcho::echoes, "reply to a broadcast",
         Completion::open},
        {"write under no", kWrite, EchoRule::no, LineEcho::echoes, "CRC ok", Completion::complete},
        {"a read's lone copy is never its reply", kRead2, EchoRule::automatic, LineEcho::silent,
         "echo only", Completion::open},
    };
    for (const Learnt& c : cases) {
        SCOPED_TRACE(c.what);
        modbus::ReplyRules rules = Rules(c.echo);
        // Set before the judge is made, as the judge is given its rules at construction.
        rules.line = c.line;
        modbus::ReplyJudge judge(c.request, rules);
        judge.Add(c.request);
        const modbus::Judgement judgement = judge.Verdict();
        EXPECT_EQ(judgement.verdict, c.verdict);
        EXPECT_EQ(judgement.pass, judgement.verdict == std::string("CRC ok") ||
                                      judgement.verdict == std::string("broadcast"));
        EXPECT_EQ(judge.State(), c.state);
    }
}

TEST(Judge, EachWindowShowsWhatItCanOfTheLine) {
    using modbus::LineEcho;
    // No value means that the window proves nothing either way, which differs from showing a
    // silent line.
    struct Shown {
        const char* what;
        Bytes request;
        Bytes window;
        std::optional<LineEcho> line;
    };
    // A window shows an echo when something follows the copy, or when the copy can't be a reply,
    // as with a read. It shows a silent line when a reply stands there with no copy before it, an
    // exception included. A lone copy of a write fits both, and three bytes of a copy are too few,
    // so neither may settle what later windows are judged by.
    const std::vector<Shown> cases = {
        {"nothing", kRead2, {}, std::nullopt},
        {"a copy, then the reply", kRead2, Join(kRead2, kRead2Reply), LineEcho::echoes},
        {"a write echoed and answered", kWrite, Join(kWrite, kWrite), LineEcho::echoes},
        {"a reply alone", kRead2, kRead2Reply, LineEcho::silent},
        {"an exception alone", kRead2, Frame("01 83 02"), LineEcho::silent},
        {"a lone copy of a write", kWrite, kWrite, std::nullopt},
        {"a lone copy of a read, which no reply can be", kRead2, kRead2, LineEcho::echoes},
        {"part of a copy", kRead2, Cut(kRead2, 3), std::nullopt},
    };
    for (const Shown& c : cases) {
        SCOPED_TRACE(c.what);
        const modbus::ReplyRules rules;
        modbus::ReplyJudge judge(c.request, rules);
        judge.Add(c.window);
        EXPECT_EQ(judge.ShowsEcho(), c.line);
    }
}

// The expected verdict replaces the pass condition: it passes alone, "CRC ok" included fails.
TEST(Judge, AnExpectedVerdictIsTheOnlyPass) {
    // A row sets either the exception or the verdict it wants and leaves the other empty. The text
    // in judged is what the judge must say, which on a failure is what it found followed by what
    // was wanted.
    struct Wanted {
        const char* what;
        Bytes request;
        Bytes window;
        std::optional<std::uint8_t> exception;
        std::optional<std::string> verdict;
        std::string judged;
        bool pass;
    };
    // The same finding passes or fails by what was wanted: exception 02 passes when 02 is wanted
    // and fails when 03 is. A request that is no Modbus frame has no verdict of its own for bytes
    // that came, so the text names them "a reply" before the wish is added.
    const std::vector<Wanted> cases = {
        {"the exception wanted", kRead2, Frame("01 83 02"), 0x02, std::nullopt,
         "exception 02 (illegal data address)", true},
        {"another exception", kRead2, Frame("01 83 02"), 0x03, std::nullopt,
         "exception 02 (illegal data address), want exception 03", false},
        {"an answer where an exception is wanted", kRead2, kRead2Reply, 0x02, std::nullopt,
         "CRC ok, want exception 02", false},
        {"silence wanted", kRead2, {}, std::nullopt, "no reply", "no reply", true},
        {"an answer where silence is wanted", kRead2, kRead2Reply, std::nullopt, "no reply",
         "CRC ok, want no reply", false},
        {"a text request left unanswered",
         Hex("41 54 0D 0A"),
         {},
         std::nullopt,
         "no reply",
         "no reply",
         true},
        {"a text request answered", Hex("41 54 0D 0A"), Hex("4F 4B"), std::nullopt, "no reply",
         "a reply, want no reply", false},
    };
    for (const Wanted& c : cases) {
        SCOPED_TRACE(c.what);
        modbus::ReplyRules rules;
        rules.expectException = c.exception;
        rules.expectVerdict = c.verdict;
        modbus::ReplyJudge judge(c.request, rules);
        judge.Add(c.window);
        const modbus::Judgement judgement = judge.Verdict();
        EXPECT_EQ(judgement.verdict, c.judged);
        EXPECT_EQ(judgement.pass, c.pass);
    }
}

TEST(Judge, BytesMayComeInAnyPieces) {
    const modbus::ReplyRules rules;
    const Bytes window = Join(kRead2, kRead2Reply);
    // The window has 8 + 9 = 17 bytes, and both ends are included, so 18 cuts are tried. They fall
    // inside the echo, between echo and reply (at 8), inside the reply, and at 0 and 17, where one
    // piece is empty and must change nothing.
    for (std::size_t split = 0; split <= window.size(); ++split) {
        modbus::ReplyJudge judge(kRead2, rules);
        judge.Add(std::span(window).first(split));
        judge.Add(std::span(window).subspan(split));
        EXPECT_EQ(judge.Verdict().verdict, "CRC ok") << split;
        EXPECT_EQ(judge.State(), Completion::complete) << split;
    }
}

// Noise after a whole reply does not undo it: the frame ends after its 9 bytes and the other 3000
// are reported as trailing, 3009 received in all.
TEST(Judge, ALongWindowIsJudgedByItsCount) {
    const modbus::ReplyRules rules;
    modbus::ReplyJudge judge(kRead2, rules);
    judge.Add(kRead2Reply);
    const Bytes noise(3000, 0x55);
    judge.Add(noise);
    EXPECT_EQ(judge.Verdict().verdict, "trailing 3000 bytes");
    EXPECT_EQ(judge.Received(), 3009u);

    // Function 11 gives no length, so there is no point after which bytes could be trailing. The 2
    // + 3000 bytes are taken as one reply, and its CRC does not hold.
    modbus::ReplyJudge unknown(kServerId, rules);
    const Bytes head = Hex("01 11");
    unknown.Add(head);
    unknown.Add(noise);
    EXPECT_EQ(unknown.Verdict().verdict, "CRC bad");
}

TEST(Judge, ExpectedBytesAfterTheModbusChecks) {
    struct Expecting {
        const char* what;
        Bytes request;
        const char* expect;
        Bytes window;
        const char* verdict;
        Completion state;
    };
    const Bytes text = Hex("41 54 0D 0A");  // AT, CR LF: no Modbus frame
    // For a Modbus request the pattern is reached after the frame has passed its own checks, so
    // "wrong unit" comes before a byte that differs. The state follows the frame: a pattern of 10
    // bytes against a reply of 9 is short yet complete, as no more will come. For a text request
    // the pattern alone ends the reply, so the state stays open until it matches. It may match
    // after the echo or in the echo itself, as "41 54" does.
    const std::vector<Expecting> cases = {
        {"matched", kRead2, "01 03 04 01 ?? 01", kRead2Reply, "CRC ok", Completion::complete},
        {"a byte other", kRead2, "01 03 04 02", kRead2Reply,
         "unexpected at byte 4 (got 01, want 02)", Completion::complete},
        {"longer than the frame", kRead2, "01 03 04 01 00 01 01 3B 9F 00", kRead2Reply,
         "short reply (9 of 10 bytes)", Completion::complete},
        {"the judge's checks first", kRead2, "01 03 04 02", Frame("02 03 04 01 00 01 01"),
         "wrong unit", Completion::complete},
        {"text: matched", text, "4F 4B", Hex("4F 4B 0D 0A"), "as expected", Completion::complete},
        {"text: matched after the echo", text, "4F 4B", Join(text, Hex("4F 4B")), "as expected",
         Completion::complete},
        {"text: other", text, "4F4B", Hex("4F 4C"), "unexpected at byte 2 (got 4C, want 4B)",
         Completion::open},
        {"text: not yet", text, "4F 4B", Hex("4F"), "short reply (1 of 2 bytes)", Completion::open},
        {"text: nothing", text, "4F 4B", {}, "no reply", Completion::open},
        {"text: its echo is what came", text, "41 54", text, "as expected", Completion::complete},
    };
    for (const Expecting& c : cases) {
        SCOPED_TRACE(c.what);
        modbus::ReplyRules rules;
        rules.expect = modbus::ReplyPattern::Parse(c.expect);
        // Stops at a pattern that does not parse; the judge would otherwise run without one, and
        // the row would test something else.
        ASSERT_TRUE(rules.expect);
        modbus::ReplyJudge judge(c.request, rules);
        judge.Add(c.window);
        const modbus::Judgement judgement = judge.Verdict();
        EXPECT_EQ(judgement.verdict, c.verdict);
        // Converted to std::string because comparing a const char* with a literal would compare
        // addresses, not text.
        EXPECT_EQ(judgement.pass,
                  std::string(c.verdict) == "CRC ok" || std::string(c.verdict) == "as expected");
        EXPECT_EQ(judge.State(), c.state);
    }
}

// Three ways to be no frame: two letters, a read without its CRC, and three bytes, fewer than a
// frame can have. The window holds a byte, so the empty verdict means "not judged" and not
// silence, and the state stays open because nothing tells where such a reply ends.
TEST(Judge, ARequestThatIsNoFrameGetsNoVerdictUnlessAReplyIsExpected) {
    const modbus::ReplyRules rules;
    for (const Bytes& request : {Hex("41 42"), Hex("01 03 00 00 00 0A"), Hex("01 03 C5")}) {
        modbus::ReplyJudge judge(request, rules);
        judge.Add(Hex("06"));
        EXPECT_FALSE(judge.Modbus());
        EXPECT_EQ(judge.Verdict().verdict, "");
        EXPECT_EQ(judge.State(), Completion::open);
    }
    EXPECT_TRUE(modbus::IsModbusFrame(kServerId));
    EXPECT_FALSE(modbus::IsModbusFrame(Frame("01")));  // too short to hold a function
}

TEST(ReplyPattern, ReadsHexPairsAndAnyBytes) {
    struct Reading {
        const char* text;
        std::optional<std::size_t> size;  // none: refused
    };
    // Spaces and tabs between pairs are optional and either case of letter is taken. A lone digit
    // is refused, even between whole pairs, and so is a half wildcard such as "?1". Text that
    // gives no bytes is refused as well, since an empty pattern would match whatever came.
    const std::vector<Reading> readings = {
        {"01 03 14", 3},        {"010314", 3},
        {"01 ?? 14", 3},        {"??", 1},
        {" 0a\tFf ", 2},        {"", std::nullopt},
        {"   ", std::nullopt},  {"1", std::nullopt},
        {"01 3", std::nullopt}, {"0G", std::nullopt},
        {"?1", std::nullopt},   {"01 03 1", std::nullopt},
    };
    for (const Reading& reading : readings) {
        const auto pattern = modbus::ReplyPattern::Parse(reading.text);
        EXPECT_EQ(pattern.has_value(), reading.size.has_value()) << reading.text;
        // The check above does not end the test, so both sides are asked again before they are
        // read.
        if (pattern && reading.size) {
            EXPECT_EQ(pattern->Size(), *reading.size) << reading.text;
        }
    }
}

TEST(ReplyPattern, SaysWhereTheReplyDiffers) {
    const auto pattern = modbus::ReplyPattern::Parse("01 ?? 14");
    ASSERT_TRUE(pattern);
    // An empty text means a match, and bytes after the end of the pattern are not looked at.
    EXPECT_EQ(pattern->Mismatch(Hex("01 03 14 00")), "");
    EXPECT_EQ(pattern->Mismatch(Hex("01 FF 14")), "");
    // Bytes are counted from 1 in the message, so the first one is byte 1.
    EXPECT_EQ(pattern->Mismatch(Hex("02 03 14")), "unexpected at byte 1 (got 02, want 01)");
    EXPECT_EQ(pattern->Mismatch(Hex("01 03 0A")), "unexpected at byte 3 (got 0A, want 14)");
    EXPECT_EQ(pattern->Mismatch(Hex("01 03")), "short reply (2 of 3 bytes)");
    // The bytes that came are compared before their number is: one wrong byte out of three is
    // "unexpected", not "short reply". A reply is called short when what there is of it agrees.
    EXPECT_EQ(pattern->Mismatch(Hex("00")), "unexpected at byte 1 (got 00, want 01)");
    EXPECT_EQ(pattern->Mismatch({}), "short reply (0 of 3 bytes)");
}

// The code is written as two hex digits in capitals. A code without a name, such as 07, 09 or FF,
// gets the number alone with no brackets, so an unusual server still yields a readable verdict.
TEST(Judge, ExceptionTexts) {
    const std::vector<std::pair<std::uint8_t, const char*>> texts = {
        {0x01, "exception 01 (illegal function)"},
        {0x02, "exception 02 (illegal data address)"},
        {0x03, "exception 03 (illegal data value)"},
        {0x04, "exception 04 (server device failure)"},
        {0x05, "exception 05 (acknowledge)"},
        {0x06, "exception 06 (server device busy)"},
        {0x07, "exception 07"},
        {0x08, "exception 08 (memory parity error)"},
        {0x09, "exception 09"},
        {0x0A, "exception 0A (gateway path unavailable)"},
        {0x0B, "exception 0B (gateway target device failed to respond)"},
        {0xFF, "exception FF"},
    };
    for (const auto& [code, text] : texts) {
        EXPECT_EQ(modbus::ExceptionText(code), text);
    }
}

}  // namespace
