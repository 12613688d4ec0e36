// The JUnit report: one testcase per request timed from its last byte on the wire, a failure
// for each that did not pass, skipped for the one a signal cut short, the planned requests never
// sent, and a file replaced whole.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "record/JunitReport.h"
#include "support/TempFolder.h"

using namespace std::chrono_literals;

namespace {

// A window closed after time from its request's last byte on the wire.
record::Summary Closed(std::uint64_t request, std::optional<std::chrono::microseconds> time,
                       std::size_t received, const char* verdict, bool pass) {
    record::Summary summary;
    summary.request = request;
    summary.received = received;
    // A single clock reading serves both ends of the window, so the gap between them is exactly
    // the time passed in and the report's figures can be compared to the microsecond.
    summary.onWire = port::TapTime::Now();
    summary.at = summary.onWire;
    // Only the steady reading moves; the wall time stays as it was. Without a time the window
    // closes where it began, which the report prints as 0.000000.
    summary.at.steady += time.value_or(std::chrono::microseconds(0));
    summary.judgement.verdict = verdict;
    summary.judgement.pass = pass;
    summary.closed = record::Summary::Closed::complete;
    return summary;
}

// The report written into a fresh folder, as read back.
std::string Written(record::JunitReport& report, const testsupport::TempFolder& folder) {
    const std::string path = folder.Path() + "/report.xml";
    // An empty string from Finish means the file was written. EXPECT is used because an ASSERT
    // macro cannot return from a function that has a return value.
    EXPECT_EQ(report.Finish(), "");
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The whole file is compared as text, so attribute order, indentation and the six decimals of a
// time are all part of what is fixed here. The suite's time is the sum of its cases: 4123 +
// 1500002 + 900 + 100 microseconds give 1.505125, with the two silent requests adding nothing.
TEST(Junit, OneTestcaseARequest) {
    testsupport::TempFolder folder("morvik-junit");
    record::JunitReport report("COM1 01 03 00 00 00 0A C5 CD", folder.Path() + "/report.xml");
    report.Add(Closed(1, 4123us, 25, "CRC ok", true));
    report.Add(Closed(2, std::nullopt, 0, "no reply", false));
    report.Add(Closed(3, 1'500'002us, 5, "exception 02 (illegal data address)", false));
    // Requests 4 and 5 both carry pass as false and an empty verdict, so the received count
    // decides: 3 bytes make a plain testcase, 0 bytes a failure worded "no reply". With requests 2
    // and 3 that makes three failures.
    report.Add(Closed(4, 900us, 3, "", false));         // no verdict, something came: answered
    report.Add(Closed(5, std::nullopt, 0, "", false));  // no verdict, nothing came
    auto cut = Closed(6, 100us, 2, "", false);
    // The interrupted state wins over the bytes that came: the case counts as skipped, not as a
    // failure, yet its 100 microseconds still go into the suite's time.
    cut.closed = record::Summary::Closed::interrupted;
    report.Add(cut);
    EXPECT_EQ(Written(report, folder),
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
    testsupport::TempFolder folder("morvik-junit");
    // The name mixes markup characters, a control byte XML 1.0 forbids, a byte that is never valid
    // in UTF-8 and a valid two-byte letter. The markup becomes entities, the two bad bytes one
    // question mark each, and the letter stays.
    record::JunitReport report("/dev/a\"<b>&\x01\xff\xc3\xa9", folder.Path() + "/report.xml");
    report.Add(Closed(1, std::nullopt, 4, "unexpected at byte 1 (got 02, want 01)", false));
    const std::string xml = Written(report, folder);
    EXPECT_NE(xml.find("name=\"/dev/a&quot;&lt;b&gt;&amp;??\xc3\xa9\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("<failure message=\"unexpected at byte 1 (got 02, want 01)\"/>"),
              std::string::npos)
        << xml;
}

TEST(Junit, ThePlannedRequestsNeverSentAreInItToo) {
    testsupport::TempFolder folder("morvik-junit");
    for (const std::string why : {"", "/dev/ttyUSB0 (COM1) is gone"}) {
        record::JunitReport report("COM1 01", folder.Path() + "/report.xml");
        report.Add(Closed(1, 1000us, 3, "", true));
        // The 3 is the number of requests planned, not of those missing: one was added, so
        // requests 2 and 3 are filled in. With the capture error that makes 4 tests.
        report.NotRun(3, why);
        report.AddError("capture", "The capture into run.log stopped: No space left on device");
        const std::string xml = Written(report, folder);
        const std::string notRun =
            why.empty() ? "<skipped message=\"not run\"/>" : "<error message=\"" + why + "\"/>";
        // Without a reason the two unsent requests are skipped and only the capture is an error.
        // With one they become errors themselves, 2 + 1 = 3, and nothing is skipped.
        EXPECT_NE(xml.find(why.empty() ? "tests=\"4\" failures=\"0\" errors=\"1\" skipped=\"2\""
                                       : "tests=\"4\" failures=\"0\" errors=\"3\" skipped=\"0\""),
                  std::string::npos)
            << xml;
        EXPECT_NE(
            xml.find("name=\"request 2\" classname=\"COM1 01\" time=\"0.000000\">\n    " + notRun),
            std::string::npos)
            << xml;
        EXPECT_NE(xml.find("name=\"request 3\""), std::string::npos) << xml;
        EXPECT_NE(xml.find("<testcase name=\"capture\" classname=\"COM1 01\" time=\"0.000000\">\n"
                           "    <error message=\"The capture into run.log stopped: No space left "
                           "on device\"/>"),
                  std::string::npos)
            << xml;
    }
}

TEST(Junit, TheFileIsReplacedWholeAndNoCasesFileIsLeft) {
    testsupport::TempFolder folder("morvik-junit");
    const std::string path = folder.Path() + "/report.xml";
    {
        std::ofstream old(path);
        old << "an older report, longer than the new one will be ...............................";
    }
    {
        // The scope destroys the report before the folder is listed, so the listing shows what
        // remains after its destructor too.
        record::JunitReport report("COM1 01", path);
        EXPECT_EQ(report.Finish(), "");
    }
    std::ifstream in(path);
    const std::string written((std::istreambuf_iterator<char>(in)), {});
    // A report without cases still gets an opening and a closing testsuite tag, with its counts at
    // zero.
    EXPECT_EQ(written,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuite name=\"COM1 01\" "
              "tests=\"0\" failures=\"0\" errors=\"0\" skipped=\"0\" time=\"0.000000\">\n"
              "</testsuite>\n");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"report.xml"});
    // A missing folder does not stop the construction; the failure comes back as text from Finish.
    record::JunitReport missing("COM1 01", folder.Path() + "/missing/report.xml");
    EXPECT_NE(missing.Finish(), "");
}

}  // namespace
