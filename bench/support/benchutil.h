#pragma once

// Small helpers shared by the benchmarks: clocks, medians, and the figures' print format.
// The machines are shared, so every figure that has a target is a ratio against a baseline
// run in the same call, A and B alternating, quoted as the median of the pairwise ratios.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace bench {

inline double nowUs()
{
    using namespace std::chrono;
    return duration<double, std::micro>(steady_clock::now().time_since_epoch()).count();
}

inline double cpuUs(int who)
{
    rusage u{};
    getrusage(who, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 + u.ru_utime.tv_usec + u.ru_stime.tv_usec;
}

inline double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

inline double maximum(const std::vector<double> &v)
{
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

inline std::vector<double> ratios(const std::vector<double> &a, const std::vector<double> &b)
{
    std::vector<double> r;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        r.push_back(b[i] > 0 ? a[i] / b[i] : 0);
    return r;
}

inline void target(const char *what, double value, double limit, const char *unit = "")
{
    std::printf("  %-58s %8.2f%s  target <= %g%s  %s\n", what, value, unit, limit, unit,
                value <= limit ? "PASS" : "FAIL");
    std::fflush(stdout);
}

[[noreturn]] inline void fatal(const char *what)
{
    std::fprintf(stderr, "bench: %s\n", what);
    std::exit(1);
}

// The program a benchmark measures: the one built beside it, or another one named in the
// environment (to measure an older build with the same benchmark).
inline const char *programPath(const char *environmentName, const char *built)
{
    const char *other = std::getenv(environmentName);
    return other && *other ? other : built;
}

// Whether the part named `part` ("a", "b", ...) is to run: every part when no argument names one.
inline bool partWanted(int argc, char *argv[], const char *part)
{
    if (argc < 2)
        return true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], part) == 0)
            return true;
    }
    return false;
}

} // namespace bench
