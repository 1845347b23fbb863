// The one hook views read a store through: the component renders again on every change.
import { useSyncExternalStore } from "react";
import type { Store } from "./store";

export function useStore<S>(store: Store<S>): S {
  return useSyncExternalStore(store.subscribe, store.get, store.get);
}
