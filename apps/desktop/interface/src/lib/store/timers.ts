// Timers by key: setting one under a key first cancels the pending one of that key.
export interface Timers {
  set(key: string, ms: number, run: () => void): void;
  cancel(key: string): void;
  // Whether a timer waits under `key`.
  pending(key: string): boolean;
  // Cancels every pending timer (the page is going away, or a test ends).
  clear(): void;
}

export function createTimers(): Timers {
  const pending = new Map<string, ReturnType<typeof setTimeout>>();
  const cancel = (key: string) => {
    const id = pending.get(key);
    if (id === undefined) return;
    clearTimeout(id);
    pending.delete(key);
  };
  return {
    set(key, ms, run) {
      cancel(key);
      const id = setTimeout(() => {
        if (pending.get(key) === id) pending.delete(key);
        run();
      }, ms);
      pending.set(key, id);
    },
    cancel,
    pending: (key) => pending.has(key),
    clear() {
      for (const id of pending.values()) clearTimeout(id);
      pending.clear();
    },
  };
}
