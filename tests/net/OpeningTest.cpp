// The opening's name lookup: an attempt made while an earlier one's lookup still runs waits
// for that lookup instead of starting another.
#include <gtest/gtest.h>

#include <chrono>

#include "line/Settings.h"
#include "net/Opening.h"
#include "net/Resolver.h"

namespace {

TEST(Opening, ALookupStillRunningIsSharedAndADoneOneIsNot) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    const std::string path = "rfc2217://morvik-lookup.invalid:2000";
    const net::Opening first(path, path, line::Settings{}, deadline);
    const auto lookup = first.Lookup();
    ASSERT_NE(lookup, nullptr);
    const bool running = !lookup->Done();
    const net::Opening second(path, path, line::Settings{}, deadline, lookup);
    if (running) {
        EXPECT_EQ(second.Lookup(), lookup) << "a second lookup while the first runs";
    } else {
        EXPECT_NE(second.Lookup(), lookup) << "a finished lookup's answer used again";
    }
    // Another host never shares it.
    const std::string other = "rfc2217://morvik-other.invalid:2000";
    const net::Opening third(other, other, line::Settings{}, deadline, lookup);
    EXPECT_NE(third.Lookup(), lookup);
}

}  // namespace
