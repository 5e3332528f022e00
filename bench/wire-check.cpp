// SPDX-License-Identifier: GPL-3.0-or-later
// The cost of the data datagrams' check pattern: bytes per second on one core
// of the receiver's check (VerifyPattern) and of the sender's fill
// (WritePattern), at the datagram lengths that matter (64 bytes, a common
// payload, an Ethernet MTU datagram, a jumbo frame, the UDP maximum). Touches
// no socket; prints a Markdown table.
//
// usage: bench_wire_check [SECONDS_PER_CELL]   (default 0.5)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "cNetWire.h"

namespace {

using Clock = std::chrono::steady_clock;

// A working set of several datagrams so that the figure is not one hot buffer
// in L1 only; the offset of one byte makes every word load misaligned, as a
// receive buffer carved out of a coalesced one can be.
struct TSet {
    std::vector<std::uint8_t> storage;
    std::vector<std::uint8_t*> datagrams;
    TSet(std::size_t length, std::size_t count, std::size_t misalign) {
        const std::size_t stride = (length + 63) / 64 * 64 + 64;
        storage.assign(stride * count + 64, 0);
        for (std::size_t i = 0; i < count; ++i)
            datagrams.push_back(storage.data() + i * stride + misalign);
    }
};

template <class F> double BytesPerSecond(std::size_t length, double seconds, F&& step) {
    std::uint64_t bytes = 0;
    std::uint64_t rounds = 0;
    const auto start = Clock::now();
    const auto until = start + std::chrono::duration<double>(seconds);
    auto now = start;
    do {
        for (int i = 0; i < 64; ++i, ++rounds)
            step(rounds);
        bytes += 64 * length;
        now = Clock::now();
    } while (now < until);
    return static_cast<double>(bytes) / std::chrono::duration<double>(now - start).count();
}

} // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 0.5;
    const std::size_t lengths[] = {64, 512, 1450, 8972, 65507};
    std::printf("| length (bytes) | check aligned (GB/s) | check misaligned (GB/s) | fill "
                "(GB/s) | check (Mdatagrams/s) |\n");
    std::printf("|---:|---:|---:|---:|---:|\n");
    std::uint64_t failed = 0; // checks that did not pass: none, or the figures mean nothing
    unsigned sink = 0;        // keeps the fills from being optimised away
    for (const std::size_t length : lengths) {
        const std::size_t count = length > 9000 ? 16 : 64;
        double check[2] = {0, 0};
        for (std::size_t misalign = 0; misalign < 2; ++misalign) {
            TSet set(length, count, misalign);
            for (std::size_t i = 0; i < count; ++i)
                WritePattern(set.datagrams[i], length, static_cast<std::uint32_t>(i), kHeaderSize,
                             length);
            check[misalign] = BytesPerSecond(length, seconds, [&](std::uint64_t r) {
                const std::size_t i = r % count;
                failed += VerifyPattern(set.datagrams[i], static_cast<std::uint32_t>(i),
                                        kHeaderSize, length)
                              ? 0u
                              : 1u;
            });
        }
        TSet set(length, count, 0);
        const double fill = BytesPerSecond(length, seconds, [&](std::uint64_t r) {
            const std::size_t i = r % count;
            WritePattern(set.datagrams[i], length, static_cast<std::uint32_t>(r), kHeaderSize,
                         length);
            sink += set.datagrams[i][length - 1];
        });
        std::printf("| %zu | %.2f | %.2f | %.2f | %.2f |\n", length, check[0] / 1e9, check[1] / 1e9,
                    fill / 1e9, check[0] / static_cast<double>(length) / 1e6);
    }
    std::fflush(stdout);
    if (failed != 0) {
        std::fprintf(stderr, "bench_wire_check: %llu checks failed\n",
                     static_cast<unsigned long long>(failed));
        return 1;
    }
    volatile unsigned keep = sink;
    (void)keep;
    return 0;
}
