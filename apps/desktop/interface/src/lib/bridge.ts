// The object the app window's shell puts on the page before any script runs. Only `ipc.ts`
// reaches it; everything else asks `ipc.ts`.

// One drag-and-drop moment of the web view: enter, over and leave carry no paths; drop carries
// the dropped paths.
export type DropEvent = { type: "enter" | "over" | "leave" | "drop"; paths: string[] };

export type BridgeEvent = { event: string; payload: unknown };

export interface QuorvelBridge {
  // Resolves with the command's reply (parsed JSON), rejects with its error text.
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: BridgeEvent) => void): Promise<() => void>;
  readonly version: string;
  readonly home: string;
  onDrop(handler: (event: DropEvent) => void): Promise<() => void>;
  startDrag(): Promise<unknown>;
  // The chosen folders, or null when the dialog was cancelled.
  openFolders(): Promise<string[] | null>;
}

declare global {
  interface Window {
    quorvelBridge?: QuorvelBridge;
  }
}

// The bridge when the page runs inside its app window, else undefined.
export function bridge(): QuorvelBridge | undefined {
  const found = typeof window === "undefined" ? undefined : window.quorvelBridge;
  return found && typeof found === "object" ? found : undefined;
}
