// The JUnit report: one testcase per request, a failure for each that did not pass, skipped
// for the one a signal cut short, and a file replaced whole.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>

#include "record/JunitReport.h"
#include "support/TempFolder.h"

using namespace std::chrono_literals;

namespace {

// Makes the summary of a request whose window ended as complete. A reply of nullopt means that no
// reply time was taken, which the report shows as 0.000000.
record::Summary Closed(std::uint64_t request, std::optional<std::chrono::microseconds> reply,
                       std::size_t received, const char* verdict, bool pass) {
    record::Summary summary;
    summary.request = request;
    summary.received = received;
    summary.replyTime = reply;
    summary.judgement.verdict = verdict;
    summary.judgement.pass = pass;
    summary.closed = record::Summary::Closed::complete;
    return summary;
}

// The suite's time is the sum of the reply times: 4123 + 1500002 + 900 + 100 microseconds make
// 1.505125 s, with the two missing ones adding nothing. Requests 2, 3 and 5 are the three
// failures. With an empty verdict the received count decides: 3 bytes count as answered, 0 bytes
// become "no reply".
TEST(Junit, OneTestcaseARequest) {
    record::JunitReport report("COM1 01 03 00 00 00 0A C5 CD");
    report.Add(Closed(1, 4123us, 25, "CRC ok", true));
    report.Add(Closed(2, std::nullopt, 0, "no reply", false));
    report.Add(Closed(3, 1'500'002us, 5, "exception 02 (illegal data address)", false));
    report.Add(Closed(4, 900us, 3, "", false));         // no verdict, something came: answered
    report.Add(Closed(5, std::nullopt, 0, "", false));  // no verdict, nothing came
    // Bytes came and pass is false, yet being interrupted goes first: the request counts as
    // skipped and not among the failures.
    auto cut = Closed(6, 100us, 2, "", false);
    cut.closed = record::Summary::Closed::interrupted;
    report.Add(cut);
    // The whole text is compared, so a change to the order of attributes, the indentation or the
    // digits of a time has to be made here too.
    EXPECT_EQ(report.Xml(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<testsuite name=\"COM1 01 03 00 00 00 0A C5 CD\" tests=\"6\" failures=\"3\" "
              "errors=\"0\" skipped=\"1\" time=\"1.505125\">\n"
              "  <testcase name=\"request 1\" classname=\"COM1 01 03 00 00 00 0A C5 CD\" "
              "time=\"0.004123\"/>\n"
              "  <testcase name=\"request 2\" classname=\"COM1 01 03 00 00 00 0A C5 CD\" "
              "time=\"0.000000\">\n"
              "    <failure message=\"no reply\"/>\n"
              "  </testcase>\n"
              "  <testcase name=\"request 3\" classname=\"COM1 01 03 00 00 00 0A C5 CD\" "
              "time=\"1.500002\">\n"
              "    <failure message=\"exception 02 (illegal data address)\"/>\n"
              "  </testcase>\n"
              "  <testcase name=\"request 4\" classname=\"COM1 01 03 00 00 00 0A C5 CD\" "
              "time=\"0.000900\"/>\n"
              "  <testcase name=\"request 5\" classname=\"COM1 01 03 00 00 00 0A C5 CD\" "
              "time=\"0.000000\">\n"
              "    <failure message=\"no reply\"/>\n"
              "  </testcase>\n"
              "  <testcase name=\"request 6\" classname=\"COM1 01 03 00 00 00 0A C5 CD\" "
              "time=\"0.000100\">\n"
              "    <skipped message=\"interrupted\"/>\n"
              "  </testcase>\n"
              "</testsuite>\n");
}

TEST(Junit, NamesAreEscapedAndKeptToWhatXmlHolds) {
    // XML 1.0 cannot hold the control character 01, and FF never occurs in UTF-8, so each turns
    // into a question mark. C3 A9 is a valid two-byte UTF-8 character and must come through
    // unchanged.
    record::JunitReport report("/dev/a\"<b>&\x01\xff\xc3\xa9");
    report.Add(Closed(1, std::nullopt, 4, "unexpected at byte 1 (got 02, want 01)", false));
    const std::string xml = report.Xml();
    EXPECT_NE(xml.find("name=\"/dev/a&quot;&lt;b&gt;&amp;??\xc3\xa9\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("<failure message=\"unexpected at byte 1 (got 02, want 01)\"/>"),
              std::string::npos)
        << xml;
}

TEST(Junit, TheFileIsReplacedWhole) {
    testsupport::TempFolder folder("morvik-junit");
    const std::string path = folder.Path() + "/report.xml";
    {
        // The inner block closes this stream, so the old text is on disk before the report is
        // written over it.
        std::ofstream old(path);
        old << "an older report, longer than the new one will be ...............................";
    }
    record::JunitReport report("COM1 01");
    // WriteTo answers with an empty string on success and with some text on failure, so its result
    // has to be checked: a failed write is not thrown here.
    EXPECT_EQ(report.WriteTo(path), "");
    std::ifstream in(path);
    const std::string written((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(written, report.Xml());
    // A report to which nothing was added is still written, with a count of zero.
    EXPECT_NE(written.find("tests=\"0\""), std::string::npos);
    // The folder does not exist and WriteTo does not make it, so the call must report a failure.
    EXPECT_NE(report.WriteTo(folder.Path() + "/missing/report.xml"), "");
}

}  // namespace
