/*
 * Measures batches with the performance counter and reduces them to medians per call. Compare
 * first finds a batch size with the plug-in alone, then uses that size for both sides.
 */
#include "bench_timing.h"

#include <windows.h>

#include <algorithm>
#include <vector>

namespace {

double Frequency() {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<double>(f.QuadPart);
}

double Seconds(const Batch& Run, long Count) {
    static const double frequency = Frequency();
    LARGE_INTEGER start, end;
    QueryPerformanceCounter(&start);
    Run(Count);
    QueryPerformanceCounter(&end);
    return static_cast<double>(end.QuadPart - start.QuadPart) / frequency;
}

// Taken by value because it is sorted; it must not be empty.
double Median(std::vector<double> Values) {
    std::sort(Values.begin(), Values.end());
    const size_t n = Values.size();
    return n % 2 ? Values[n / 2] : (Values[n / 2 - 1] + Values[n / 2]) / 2;
}

}  // namespace

Comparison Compare(const Batch& Plugin, const Batch& Floor, int Rounds, double TargetMs) {
    Comparison result;
    long count = 1;
    for (;;) {
        const double took = Seconds(Plugin, count);
        if (took * 1000 >= TargetMs || count >= (1L << 26)) {
            // Only a clear overshoot is scaled down. One call of 50 ms against a target of 10
            // gives 0.2, cut to 0 and raised to 1.
            if (took > 0 && took * 1000 > TargetMs * 2)
                count = std::max(1L, static_cast<long>(count * TargetMs / (took * 1000)));
            break;
        }
        count *= 2;
    }
    result.CallsPerBatch = count;
    // The plug-in has already run while the batch was sized; this gives the floor its untimed run.
    Seconds(Floor, count);

    std::vector<double> plugin, floor, ratios;
    for (int round = 0; round < Rounds; ++round) {
        double p, f;
        if (round % 2 == 0) {
            p = Seconds(Plugin, count);
            f = Seconds(Floor, count);
        } else {
            f = Seconds(Floor, count);
            p = Seconds(Plugin, count);
        }
        plugin.push_back(p * 1e9 / count);
        floor.push_back(f * 1e9 / count);
        // A floor too short for the counter gives 0 instead of a division by zero.
        ratios.push_back(f > 0 ? p / f : 0);
    }
    result.PluginNs = Median(plugin);
    result.FloorNs = Median(floor);
    result.Ratio = Median(ratios);
    return result;
}
