#pragma once
// A pseudo-terminal for the benchmark: the master side written by the paced writer; the device
// side opened by the reader under test.

#include <string>

namespace portbench {

struct BenchPty {
    BenchPty();
    ~BenchPty();
    BenchPty(const BenchPty&) = delete;
    BenchPty& operator=(const BenchPty&) = delete;

    int master = -1;
    std::string path;
};

// The stream: 32-byte printable lines "L0000001 ABCDEFGHIJKLMNOPQRSTU\r\n", enough for count bytes.
std::string MakeStream(std::size_t count);

double ThreadCpuSeconds();
double ProcessCpuSeconds();

}  // namespace portbench
