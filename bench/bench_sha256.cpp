// Hashes one file with sha256_file and prints the best time of several runs,
// so bench_sha256.sh can set it against sha256sum on the same file.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "model/lock.hpp"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_sha256 FILE [RUNS]\n");
        return 2;
    }
    int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    double best = 0;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        auto digest = parlow::sha256_file(argv[1]);
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (!digest) {
            std::fprintf(stderr, "%s\n", digest.error().format_line().c_str());
            return 1;
        }
        if (i == 0 || took.count() < best) {
            best = took.count();
        }
        if (i == 0) {
            std::printf("%s\n", digest->c_str());
        }
    }
    std::printf("%.6f\n", best);
    return 0;
}
