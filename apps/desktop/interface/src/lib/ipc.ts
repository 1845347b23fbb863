// The one way the interface reaches the program: commands, events and the four services of the
// app window (version, home folder, folder dialog, dropped folders). Outside the app window every
// command fails at once and no event ever arrives, so a page opened elsewhere stays empty.
import { bridge, type DropEvent } from "./bridge";
import type { CommandName, CommandArgs, CommandReply } from "./commands";
import type { EventName, EventPayload } from "./events";
import { err, ok, type Result } from "./result";

export const OUTSIDE_APP = "Quorvel must run inside its app window.";

// The error text of a rejection: the program's own text, else the thrown value as text.
function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  if (e && typeof e === "object" && "message" in e) return String((e as { message: unknown }).message);
  return String(e);
}

// Calls `name` once (never retried) and settles with its reply or its error text.
export async function invoke<C extends CommandName>(name: C, args?: CommandArgs<C>): Promise<Result<CommandReply<C>>> {
  const b = bridge();
  if (!b) return err(OUTSIDE_APP);
  try {
    return ok((await b.invoke(name, args as Record<string, unknown> | undefined)) as CommandReply<C>);
  } catch (e) {
    return err(errorText(e));
  }
}

export type Unlisten = () => void;
const nothing: Unlisten = () => {};

// Subscribes `handler` to `event` sent to any window; resolves with the function that ends the
// subscription. Outside the app window nothing is subscribed.
export async function listen<E extends EventName>(event: E, handler: (payload: EventPayload<E>) => void): Promise<Unlisten> {
  const b = bridge();
  if (!b) return nothing;
  try {
    return await b.listen(event, (e) => handler(e.payload as EventPayload<E>));
  } catch {
    return nothing;
  }
}

// The program's version, or "" outside the app window.
export function appVersion(): string {
  return bridge()?.version ?? "";
}

// The user's home folder, or "" outside the app window.
export function homeFolder(): string {
  return bridge()?.home ?? "";
}

// Asks for folders with the system's dialog (several at once): the chosen paths, an empty list
// when cancelled, or the refusal's text.
export async function chooseFolders(): Promise<Result<string[]>> {
  const b = bridge();
  if (!b) return err(OUTSIDE_APP);
  try {
    return ok((await b.openFolders()) ?? []);
  } catch (e) {
    return err(errorText(e));
  }
}

// Follows the web view's drag-and-drop of folders onto the window.
export async function onDrop(handler: (event: DropEvent) => void): Promise<Unlisten> {
  const b = bridge();
  if (!b) return nothing;
  try {
    return await b.onDrop(handler);
  } catch {
    return nothing;
  }
}

// Starts moving the window by its own drag area.
export function startWindowDrag(): void {
  bridge()?.startDrag().catch(() => {});
}

export type { DropEvent };
