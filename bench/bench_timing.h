// Side-by-side timing of the plug-in and its floor: batches of plug-in calls
// and batches of floor calls take turns in one process, so that whatever
// the shared machine does meanwhile slows both alike.
#pragma once

#include <functional>

// Makes Count calls of one kind.
using Batch = std::function<void(long Count)>;

struct Comparison {
    long CallsPerBatch = 0;
    double PluginNs = 0;  // median over the batches, per call
    double FloorNs = 0;
    double Ratio = 0;     // median of the per-round ratios plug-in / floor
};

// Sizes a batch to take about TargetMs for the plug-in, runs one untimed
// round, then Rounds rounds of one plug-in batch and one floor batch, the
// order changing every round.
Comparison Compare(const Batch& Plugin, const Batch& Floor, int Rounds, double TargetMs);
