// The waits every end-to-end script shares. Only a stuck step waits this long: the program
// starts and answers in seconds on an idle machine, but the scripts also run beside full builds
// on two processors, where a start under the sanitizers takes far longer. A passing step never
// waits it out, so the limit costs nothing.
export const WAIT_MS = 120_000;

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Waits until `held()` turns false, polling every 100 ms for WAIT_MS at most.
export async function whileHeld(held) {
  for (const end = Date.now() + WAIT_MS; Date.now() < end && held(); ) await sleep(100);
}

// Waits until `check()` gives {done: true} and gives what it gave last. A time-out, or a check
// that throws, prints where the program's threads stand and fails naming `what` (the state
// awaited) and what was seen last, with the check's error when there was one.
export async function waitFor(driver, what, check) {
  let last;
  await driver
    .wait(async () => {
      last = await check();
      return last.done;
    }, WAIT_MS)
    .catch(async (e) => {
      // Loaded only here: the program's module waits with this one.
      const { showThreads } = await import("./program.mjs");
      showThreads();
      const why = e?.name === "TimeoutError" ? "" : `; ${e?.name}: ${e?.message}`;
      throw new Error(`never came: ${what} (last seen: ${JSON.stringify(last)}${why})`);
    });
  return last;
}
