#pragma once
// Test data whose every block says where it belongs, so a lost, doubled or reordered block
// shows in a comparison.

#include <cstdio>
#include <string>

namespace testsupport {

// count blocks of the given size, each starting with its number: "<0>aaa...", "<1>bbb...".
inline std::string Numbered(int count, std::size_t size) {
    std::string all;
    for (int i = 0; i < count; ++i) {
        char label[16];
        const int length = std::snprintf(label, sizeof label, "<%d>", i);
        all.append(label, static_cast<std::size_t>(length));
        all.append(size - static_cast<std::size_t>(length), static_cast<char>('a' + i % 26));
    }
    return all;
}

}  // namespace testsupport
