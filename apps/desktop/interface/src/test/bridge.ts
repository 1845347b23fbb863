// A stand-in for the app window's bridge in jsdom: records what the page sends and answers from
// a table of replies (a function may reject).
import type { BridgeEvent, DropEvent, QuorvelBridge } from "../lib/bridge";

export interface Sent {
  name: string;
  args: unknown;
}

export type Answer = unknown | ((args: unknown) => unknown);

export function installBridge(answers: Record<string, Answer> = {}) {
  const sent: Sent[] = [];
  const listeners = new Map<number, { event: string; handler: (e: BridgeEvent) => void }>();
  let next = 1;
  const bridge: QuorvelBridge = {
    async invoke(name, args) {
      // The real bridge serialises the arguments; so does this one, so `undefined` keys vanish.
      sent.push({ name, args: args === undefined ? {} : JSON.parse(JSON.stringify(args)) });
      const answer = answers[name];
      return typeof answer === "function" ? (answer as (a: unknown) => unknown)(args) : answer ?? null;
    },
    async listen(event, handler) {
      const id = next++;
      listeners.set(id, { event, handler });
      return () => listeners.delete(id);
    },
    version: "0.9.0",
    home: "/home/u",
    async onDrop(_handler: (e: DropEvent) => void) {
      return () => {};
    },
    async startDrag() {
      return null;
    },
    async openFolders() {
      return null;
    },
  };
  window.quorvelBridge = bridge;
  const emit = (event: string, payload: unknown) => {
    for (const l of Array.from(listeners.values())) if (l.event === event) l.handler({ event, payload });
  };
  return { sent, emit, listeners, remove: () => delete window.quorvelBridge };
}
