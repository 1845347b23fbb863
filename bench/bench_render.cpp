// bench_render: the Storage tab with a report of about 10,000 items, in headless Chromium against
// the test host, beside a bare React page listing the same items; then hovers over its bubbles.
// The figures come from ../apps/desktop/interface/bench/render.mjs; the last line reads
// `ratio render/bare=X.XX hover/frame=Y.YY` (goals at most 1.0 and 1.0).
//
//   bench_render [scale] [--seed N] [--keep] [--home DIR]   (scale 18.6 unless given)
#include "browser_bench.h"

int main(int argc, char** argv) { return bench::browser::run(argc, argv, "bench_render", 18.6); }
