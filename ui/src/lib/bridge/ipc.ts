// The page side of the window's bridge: named commands and back-end events.
//
// Every call goes to the shell's message handler as the JSON text of
// {"cmd": name, "args": {...}}; it answers the JSON text of {"ok": value} or
// {"err": text}, or, for an answer of megabytes, {"at": path}: that text is
// held for the page, which fetches it from the app's own files. Failures
// reject with the plain text, so the system's error texts reach the views
// exactly as the back end wrote them. The commands and their shapes are those
// of `commands.ts`.

import { in_runs, READING_MS, take_in } from "../reply-text";
import type { Answer, Args, Bare, Command, WithArgs } from "./commands";

type Reply = { ok?: unknown; err?: string };
// What the shell answers in place of an answer of megabytes: where the page fetches it.
type Held = { at?: unknown };

interface MessageHandler {
  postMessage(message: string): Promise<string>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> };
    // Called by the shell once per event for this page.
    __sweepkin_event?: (event: string, payload: unknown) => void;
  }
}

export const handlerName = "ipc";

function messageHandler(): MessageHandler {
  const h = window.webkit?.messageHandlers?.[handlerName];
  if (!h) throw "the window bridge is not available";
  return h;
}

function failureText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

const LARGE_ANSWER = 256 * 1024;

const next_task = () => new Promise<boolean>((next) => setTimeout(() => next(true), 0));

// An answer of megabytes, which the shell holds for the page at `at`, fetched
// and decoded as it arrives: decoded at once, the 50 MB answer of a million
// loose files held the page for a second.
async function fetch_held(cmd: string, at: unknown): Promise<string> {
  if (typeof at !== "string") throw `the window's answer to ${cmd} was not understood`;
  const held = await fetch(at);
  if (!held.ok || !held.body) throw `the window no longer held the answer to ${cmd}`;
  const reader = held.body.getReader();
  const decoder = new TextDecoder();
  const pieces: string[] = [];
  // Pieces already come are read on end, in one task, unless the reading
  // pauses now and then.
  let since = performance.now();
  for (let part = await reader.read(); !part.done; part = await reader.read()) {
    pieces.push(decoder.decode(part.value, { stream: true }));
    if (performance.now() - since < READING_MS) continue;
    await next_task();
    since = performance.now();
  }
  pieces.push(decoder.decode());
  return pieces.join("");
}

// Sends a command by name, whatever it is; resolves with its JSON value or
// rejects with its error text (a string).
export async function call(cmd: string, args: object = {}): Promise<unknown> {
  let reply: Reply;
  try {
    let text = await messageHandler().postMessage(JSON.stringify({ cmd, args }));
    if (text.startsWith('{"at":')) text = await fetch_held(cmd, (JSON.parse(text) as Held).at);
    if (text.length > LARGE_ANSWER) {
      // Its arrival already held the page for a while: an answer of megabytes
      // is taken in from the next task on, in runs between which the page
      // answers the person.
      await next_task();
      reply = (await in_runs(take_in(text), next_task, READING_MS)) as Reply;
    } else reply = JSON.parse(text);
  } catch (e) {
    throw failureText(e);
  }
  if (typeof reply.err === "string") throw reply.err;
  return reply.ok;
}

// A command of the table with its arguments, answered in the table's shape:
// the back end writes each answer from the same records, so it is taken as
// that shape here, once, and nowhere else.
export function invoke<C extends Bare>(cmd: C): Promise<Answer<C>>;
export function invoke<C extends WithArgs>(cmd: C, args: Args<C>): Promise<Answer<C>>;
export function invoke(cmd: Command, args?: object): Promise<unknown> {
  return call(cmd, args);
}

export interface Event<T> {
  event: string;
  payload: T;
}
export type EventHandler<T> = (event: Event<T>) => void;
export type UnlistenFn = () => Promise<void>;

const listeners = new Map<number, { event: string; handler: EventHandler<unknown> }>();
let nextListener = 1;

window.__sweepkin_event = (event: string, payload: unknown) => {
  for (const l of [...listeners.values()]) {
    if (l.event !== event) continue;
    try {
      l.handler({ event, payload });
    } catch (e) {
      console.error(e);
    }
  }
};

// Listens to a named event from any source. Events sent before the first
// listener existed are delivered now, in order. Resolves with the function
// that stops listening.
export async function listen<T>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  const id = nextListener++;
  // Registered before the shell is told, because the shell replays queued
  // events while it handles the call.
  listeners.set(id, { event, handler: handler as EventHandler<unknown> });
  try {
    await invoke("plugin:event|listen", { event, id });
  } catch (e) {
    listeners.delete(id);
    throw e;
  }
  return async () => {
    if (!listeners.delete(id)) return;
    await invoke("plugin:event|unlisten", { event, id });
  };
}

// Sends an event to every listener of the application, this page included.
export function emit(event: string, payload?: unknown): Promise<void> {
  return invoke("plugin:event|emit", { event, payload: payload ?? null });
}
