#pragma once

#include <QElapsedTimer>
#include <algorithm>
#include <vector>

// The median of a few timed rounds of f, in milliseconds: one stalled round does not move it.
template <typename F> double medianMs(int rounds, F&& f) {
    std::vector<double> ms;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer t;
        t.start();
        f();
        ms.push_back(t.nsecsElapsed() / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}
