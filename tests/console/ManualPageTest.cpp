// The manual page against the program's own help: every option that morvik --send --help names
// has its place in packaging/morvik.1, so a new option cannot go without its page.

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "console/Options.h"

namespace {

std::string Page() {
    std::ifstream in(MORVIK_MANUAL);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// How roff spells a name: each hyphen escaped, as the page writes every option.
std::string Roff(const std::string& name) {
    std::string spelt;
    for (const char ch : name) {
        spelt += ch == '-' ? std::string("\\-") : std::string(1, ch);
    }
    return spelt;
}

TEST(ManualPage, NamesEveryOptionOfTheHelp) {
    const std::string page = Page();
    ASSERT_NE(page.find(".TH MORVIK 1"), std::string::npos) << MORVIK_MANUAL;
    const std::string usage = console::Usage();
    std::set<std::string> options;
    const std::regex option("--[a-z0-9]+(-[a-z0-9]+)*");
    for (auto it = std::sregex_iterator(usage.begin(), usage.end(), option);
         it != std::sregex_iterator(); ++it) {
        options.insert(it->str());
    }
    // The modes, the line's, the records' and the lab's at least: a help read as nothing
    // would pass.
    for (const char* expected :
         {"--send", "--plan", "--plan-from", "--serve", "--monitor", "--port2", "--pcap", "--save",
          "--fault", "--rs485-delay-after", "--metrics-every", "--station"}) {
        EXPECT_EQ(options.count(expected), 1U) << expected;
    }
    for (const std::string& name : options) {
        // A name followed by what roff puts after one: its value, the end of its font, a mark.
        const std::regex written(std::regex_replace(Roff(name), std::regex(R"(\\)"), R"(\\)") +
                                 R"((?![a-z0-9]|\\-[a-z0-9]))");
        EXPECT_TRUE(std::regex_search(page, written)) << name << " is not in the manual page";
    }
    for (const char* synopsis :
         {".B morvik \\-\\-send\n", ".B morvik \\-\\-plan\n", ".B morvik \\-\\-plan\\-from\n",
          ".B morvik \\-\\-serve\n", ".B morvik \\-\\-monitor\n"}) {
        EXPECT_NE(page.find(synopsis), std::string::npos) << synopsis;
    }
}

}  // namespace
