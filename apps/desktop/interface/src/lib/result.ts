// A command's outcome as a value: the reply, or the program's error text. Views show `error` as
// it came (or through the message table); nothing here throws.
export type Result<T> = { ok: true; value: T } | { ok: false; error: string };

export const ok = <T>(value: T): Result<T> => ({ ok: true, value });
export const err = <T = never>(error: string): Result<T> => ({ ok: false, error });

// The reply, or `fallback` when the command failed (for start-up replies whose failure counts as
// "none").
export function valueOr<T, F>(result: Result<T>, fallback: F): T | F {
  return result.ok ? result.value : fallback;
}
