// An in-memory stand-in for the native shell, for unit tests. It sits under the real
// bridge, so arguments and answers cross the same JSON encoding as in the program.
import { setTransport, type Reply, type ShellReceiver, type Transport } from "./bridge";

export type Args = Record<string, unknown>;
export type FakeHandler = (args: Args) => unknown;

export interface FakeCall {
  cmd: string;
  args: Args;
}

export class FakeShell {
  readonly calls: FakeCall[] = [];
  private handlers = new Map<string, FakeHandler>();
  private previous: Transport | null = null;
  private eventListeners = new Map<number, { event: string; handler: unknown }>();
  private nextEventId = 1;

  constructor() {
    this.handle("plugin:event|listen", (args) => {
      const id = this.nextEventId++;
      this.eventListeners.set(id, { event: String(args.event), handler: args.handler });
      return id;
    });
    this.handle("plugin:event|unlisten", (args) => {
      this.eventListeners.delete(Number(args.eventId));
      return null;
    });
  }

  /** Answers `cmd` with what `handler` returns or resolves to; a throw or rejection is the error. */
  handle(cmd: string, handler: FakeHandler): this {
    this.handlers.set(cmd, handler);
    return this;
  }

  callsOf(cmd: string): Args[] {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  }

  /** Sends a message on a channel that the page passed in a call's arguments. */
  sendOnChannel(marker: unknown, payload: unknown): void {
    const id = (marker as { __vzChannel?: unknown } | null)?.__vzChannel;
    if (typeof id !== "number") throw new Error("not a channel: " + JSON.stringify(marker));
    this.receiver().message(id, JSON.parse(JSON.stringify(payload)));
  }

  /** Delivers an event to every listener that subscribed through the event service. */
  emit(event: string, payload: unknown): void {
    for (const [id, l] of [...this.eventListeners]) {
      if (l.event === event) this.sendOnChannel(l.handler, { event, id, payload });
    }
  }

  install(): this {
    this.previous = setTransport(this.transport);
    return this;
  }

  uninstall(): void {
    if (this.previous) setTransport(this.previous);
    this.previous = null;
  }

  private receiver(): ShellReceiver {
    const r = (globalThis as { __vzShell?: ShellReceiver }).__vzShell;
    if (!r) throw new Error("bridge not loaded");
    return r;
  }

  private transport: Transport = async (cmd, argsJson): Promise<Reply> => {
    const args = JSON.parse(argsJson) as Args;
    this.calls.push({ cmd, args });
    const handler = this.handlers.get(cmd);
    if (!handler) return { ok: false, error: `Command ${cmd} not found` };
    try {
      const value = await handler(args);
      return { ok: true, json: JSON.stringify(value ?? null) };
    } catch (failure) {
      return { ok: false, error: failure instanceof Error ? failure.message : String(failure) };
    }
  };
}

/**
 * The shared native recorder as both windows see it: a start while recording starts
 * nothing, the first stop gets the samples, a stop while idle fails.
 */
export class FakeRecorder {
  recording = false;
  starts = 0;
  constructor(public samples: (number | null)[] = [0.25, -0.5, 0.125]) {}

  attach(shell: FakeShell): this {
    shell
      .handle("start_recording", () => {
        if (!this.recording) this.starts++;
        this.recording = true;
        return null;
      })
      .handle("stop_recording", () => {
        if (!this.recording) throw "not recording";
        this.recording = false;
        return this.samples;
      });
    return this;
  }
}
