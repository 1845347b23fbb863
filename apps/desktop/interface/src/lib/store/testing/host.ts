// The real command layer for the store's tests in Node: the built test host, reached with a bridge
// over fetch, its events read from the host's server-sent event stream. The host's options and
// environment are those of `process.mjs`; a held report is one only `last_report` answers, so a
// test that previews or cleans scans a real home (files it writes, or gen_devhome).
import { hostProgram, startHostProcess, type HostOptions, type HostProcess } from "./process.mjs";
import type { BridgeEvent, QuorvelBridge } from "../../bridge";

export interface RunningHost extends HostProcess {
  // Every command the bridges sent with its arguments, in order.
  sent: { name: string; args: Record<string, unknown> }[];
  bridge(): QuorvelBridge & { close(): void };
}

// Starts the built host (`program`, else `hostProgram()`) with `options`.
export async function startHost(options: HostOptions & { program?: string } = {}): Promise<RunningHost> {
  const program = options.program ?? hostProgram();
  if (!program) throw new Error("no test host: build quorvel-test-host or set QUORVEL_TEST_HOST");
  const running = await startHostProcess(program, options);
  const sent: RunningHost["sent"] = [];
  return {
    ...running,
    sent,
    bridge: () => hostBridge(running.origin, running.token, running.home, sent),
  };
}

function hostBridge(origin: string, token: string, home: string, sent: RunningHost["sent"]): QuorvelBridge & { close(): void } {
  const handlers = new Map<number, { event: string; handler: (e: BridgeEvent) => void }>();
  let nextId = 1;
  const abort = new AbortController();
  const stream = openEvents(origin, token, abort.signal, (event, payload) => {
    for (const h of Array.from(handlers.values())) if (h.event === event) h.handler({ event, payload });
  });
  return {
    async invoke(name, args) {
      sent.push({ name, args: JSON.parse(JSON.stringify(args ?? {})) });
      const res = await fetch(`${origin}/ipc/main/${name}`, {
        method: "POST",
        headers: { "X-Quorvel-Token": token, "Content-Type": "application/json" },
        body: JSON.stringify(args ?? {}),
      });
      const text = await res.text();
      if (res.status === 200) return JSON.parse(text);
      throw res.status === 400 ? JSON.parse(text) : `${res.status} ${text}`;
    },
    async listen(event, handler) {
      await stream;
      const id = nextId++;
      handlers.set(id, { event, handler });
      return () => handlers.delete(id);
    },
    version: "1.4.0",
    home,
    onDrop: async () => () => {},
    startDrag: async () => null,
    openFolders: async () => null,
    close: () => abort.abort(),
  };
}

// Opens the window's event stream; resolves once the host said it is ready, then keeps reading.
async function openEvents(origin: string, token: string, signal: AbortSignal, deliver: (event: string, payload: unknown) => void) {
  const res = await fetch(`${origin}/events/main`, { headers: { "X-Quorvel-Token": token }, signal });
  const reader = res.body!.getReader();
  const decoder = new TextDecoder();
  let buffered = "";
  let ready!: () => void;
  const isReady = new Promise<void>((done) => (ready = done));
  void (async () => {
    try {
      for (;;) {
        const { value, done } = await reader.read();
        if (done) return;
        buffered += decoder.decode(value, { stream: true });
        let end: number;
        while ((end = buffered.indexOf("\n\n")) >= 0) {
          const block = buffered.slice(0, end);
          buffered = buffered.slice(end + 2);
          if (block.startsWith(": ready")) ready();
          const event = /^event: (.*)$/m.exec(block)?.[1];
          const data = [...block.matchAll(/^data: (.*)$/gm)].map((m) => m[1]).join("\n");
          if (event) deliver(event, parse(data));
        }
      }
    } catch {
      // the stream was closed
    }
  })();
  await isReady;
}

// An event's data: JSON, or the text itself when it is not JSON; none when empty.
function parse(data: string): unknown {
  if (data === "") return null;
  try {
    return JSON.parse(data);
  } catch {
    return data;
  }
}
