#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

// What the benchmarks that print their own figures time with.
namespace parlow::bench {

// Milliseconds that `run` took.
template <class F>
double ms(F&& run) {
    auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace parlow::bench
