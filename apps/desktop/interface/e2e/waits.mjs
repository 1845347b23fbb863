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
