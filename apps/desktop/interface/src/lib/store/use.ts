// The hooks views read a store through.
import { useRef, useSyncExternalStore } from "react";
import type { Store } from "./store";

// The whole state: the component renders again on every change.
export function useStore<S>(store: Store<S>): S {
  return useSyncExternalStore(store.subscribe, store.get, store.get);
}

// The state as of its last change to a field other than `ignored`: a change of only those fields
// (the pointer moving from bubble to bubble) leaves the component as it was. Whoever draws an
// ignored field reads it with `useStoreValue`.
export function useStoreExcept<S extends object>(store: Store<S>, ignored: readonly (keyof S)[]): S {
  const kept = useRef<S | null>(null);
  const get = () => {
    const now = store.get();
    const last = kept.current;
    if (last !== null && last !== now) {
      let same = true;
      for (const key of Object.keys(now) as (keyof S)[]) {
        if (now[key] !== last[key] && !ignored.includes(key)) {
          same = false;
          break;
        }
      }
      if (same && Object.keys(last).length === Object.keys(now).length) return last;
    }
    kept.current = now;
    return now;
  };
  return useSyncExternalStore(store.subscribe, get, get);
}

// One value read from the state: the component renders again only when it changes.
export function useStoreValue<S, T>(store: Store<S>, pick: (state: S) => T): T {
  const read = () => pick(store.get());
  return useSyncExternalStore(store.subscribe, read, read);
}
