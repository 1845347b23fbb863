// bench_sweep: a whole clean-up to the Trash played by the sweep in headless Chromium (motion on)
// against the test host, after a real scan of a generated home whose piles hold more than 36
// items; beside a bare page moving as many circles with a plain requestAnimationFrame loop. The
// figures come from ../apps/desktop/interface/bench/sweep.mjs; the last line reads
// `ratio frame/bare=X.XX` (goal at most 2.0, and no frame above 16 ms of script).
//
//   bench_sweep [scale] [--seed N] [--keep] [--home DIR]   (scale 0.5 unless given: the least
//   whose review pile passes 36 items; the home takes about 1.5 GB)
#include "browser_bench.h"

int main(int argc, char** argv) { return bench::browser::run(argc, argv, "bench_sweep", 0.5); }
