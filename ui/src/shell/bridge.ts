// The only module of the interface that knows how calls reach the native shell.
// The wire protocol is written down in ./README.md.
import { failureText, type BridgeError } from "./failure";

/** What a transport answers for one call: the JSON text of the value, or the error text. */
export type Reply = { ok: true; json: string } | { ok: false; error: string };

/** Carries one call to the shell; `argsJson` is the JSON text of the arguments object. */
export type Transport = (cmd: string, argsJson: string) => Promise<Reply>;

/** The entry point that the shell calls in the page to push channel messages. */
export interface ShellReceiver {
  message(channelId: number, payload: unknown): void;
}

declare global {
  interface Window {
    __VZ_LABEL__?: unknown;
    __vzShell?: ShellReceiver;
  }
}

export const IPC_BASE = "vzipc://localhost/";

const schemeTransport: Transport = async (cmd, argsJson) => {
  let response: Response;
  try {
    response = await fetch(IPC_BASE + encodeURIComponent(cmd), {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: argsJson,
    });
  } catch (failure) {
    return { ok: false, error: failureText(failure) };
  }
  const body = await response.text();
  return response.ok ? { ok: true, json: body } : { ok: false, error: body };
};

let transport: Transport = schemeTransport;

/** Replaces the transport; returns the one it replaced. For the test fake. */
export function setTransport(next: Transport): Transport {
  const previous = transport;
  transport = next;
  return previous;
}

/**
 * Calls a program command or a service command under its wire name. Resolves with the
 * JSON value; rejects with the error text itself (`BridgeError`).
 */
export async function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  const reply = await transport(cmd, JSON.stringify(args ?? {}));
  if (!reply.ok) throw reply.error satisfies BridgeError;
  if (reply.json === "") return null as T;
  try {
    return JSON.parse(reply.json) as T;
  } catch (failure) {
    throw `unreadable answer to ${cmd}: ${failureText(failure)}` satisfies BridgeError;
  }
}

let nextChannelId = 1;
const channels = new Map<number, Channel<never>>();

/**
 * A message channel handed to the shell inside the arguments of a call. The shell answers
 * on it with messages in the order in which they occur.
 */
export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void = () => {};

  constructor(onmessage?: (message: T) => void) {
    this.id = nextChannelId++;
    if (onmessage) this.onmessage = onmessage;
    channels.set(this.id, this as Channel<never>);
  }

  /** Stops delivery; later messages for this channel are dropped. */
  close(): void {
    channels.delete(this.id);
  }

  toJSON(): { __vzChannel: number } {
    return { __vzChannel: this.id };
  }
}

interface EventMessage<T> {
  event: string;
  id: number;
  payload: T;
}

/**
 * Subscribes to a shell event through the event service, with a channel of its own;
 * resolves to the operation that unsubscribes. Rejects with the service's error text.
 */
export async function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<() => void> {
  const channel = new Channel<EventMessage<T>>((message) => handler(message.payload));
  let eventId: unknown;
  try {
    eventId = await invoke("plugin:event|listen", { event, target: { kind: "Any" }, handler: channel });
  } catch (failure) {
    channel.close();
    throw failure;
  }
  return () => {
    channel.close();
    invoke("plugin:event|unlisten", { event, eventId }).catch(() => {});
  };
}

const receiver: ShellReceiver = {
  message(channelId, payload) {
    channels.get(channelId)?.onmessage(payload as never);
  },
};

(globalThis as { __vzShell?: ShellReceiver }).__vzShell = receiver;

/** The label under which the shell created this window, or null when it cannot be read. */
export function windowLabel(): string | null {
  const label = (globalThis as { __VZ_LABEL__?: unknown }).__VZ_LABEL__;
  return typeof label === "string" && label !== "" ? label : null;
}
