// A bridge for tests whose command replies the test gives, in any order it likes. Commands named
// in `auto` answer at once; every other call waits in `calls` until the test resolves or rejects it.
import type { BridgeEvent, QuorvelBridge } from "../../bridge";

export interface Call {
  name: string;
  args: Record<string, unknown>;
  settled: boolean;
  resolve(value: unknown): void;
  reject(error: string): void;
}

export type Auto = Record<string, unknown | ((args: Record<string, unknown>) => unknown)>;

export interface Scripted {
  calls: Call[];
  // Names of every command sent, in order.
  sent(): string[];
  // The arguments of every call of `name`, answered or not, oldest first.
  argsOf(name: string): Record<string, unknown>[];
  // The waiting calls of `name`, oldest first.
  waiting(name: string): Call[];
  // The oldest waiting call of `name`; fails the test when there is none.
  next(name: string): Call;
  emit(event: string, payload?: unknown): void;
  listeners(event: string): number;
  remove(): void;
  folders: string[] | null;
}

export function installScripted(auto: Auto = {}): Scripted {
  const calls: Call[] = [];
  const handlers = new Map<number, { event: string; handler: (e: BridgeEvent) => void }>();
  let nextId = 1;
  const scripted: Scripted = {
    calls,
    sent: () => calls.map((c) => c.name),
    argsOf: (name) => calls.filter((c) => c.name === name).map((c) => c.args),
    waiting: (name) => calls.filter((c) => c.name === name && !c.settled),
    next(name) {
      const call = calls.find((c) => c.name === name && !c.settled);
      if (!call) throw new Error(`no waiting ${name} call; sent: ${scripted.sent().join(", ")}`);
      return call;
    },
    emit(event, payload = null) {
      for (const h of Array.from(handlers.values())) if (h.event === event) h.handler({ event, payload });
    },
    listeners: (event) => Array.from(handlers.values()).filter((h) => h.event === event).length,
    remove: () => delete window.quorvelBridge,
    folders: null,
  };
  const bridge: QuorvelBridge = {
    invoke(name, args) {
      // The real bridge serialises the arguments, so the test sees what the program would.
      const sentArgs = args === undefined ? {} : JSON.parse(JSON.stringify(args));
      return new Promise((resolve, reject) => {
        const call: Call = {
          name,
          args: sentArgs,
          settled: false,
          resolve: (v) => ((call.settled = true), resolve(v)),
          reject: (e) => ((call.settled = true), reject(e)),
        };
        calls.push(call);
        if (Object.hasOwn(auto, name)) {
          const answer = auto[name];
          try {
            call.resolve(typeof answer === "function" ? (answer as (a: Record<string, unknown>) => unknown)(sentArgs) : answer);
          } catch (e) {
            call.reject(String(e instanceof Error ? e.message : e));
          }
        }
      });
    },
    async listen(event, handler) {
      const id = nextId++;
      handlers.set(id, { event, handler });
      return () => handlers.delete(id);
    },
    version: "1.4.0",
    home: "/Users/u",
    async onDrop() {
      return () => {};
    },
    async startDrag() {
      return null;
    },
    async openFolders() {
      return scripted.folders;
    },
  };
  window.quorvelBridge = bridge;
  return scripted;
}

// Lets every promise that can settle now settle.
export async function settle(): Promise<void> {
  for (let i = 0; i < 30; i++) await Promise.resolve();
}
