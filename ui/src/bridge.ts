// The page's link to the application: one WebSocket to the loopback bridge that carries
// command invocations and application events.

export type Handler = (payload: unknown) => void;

interface Pending {
  resolve: (value: unknown) => void;
  reject: (reason: unknown) => void;
}

export interface SocketLike {
  readyState: number;
  send(data: string): void;
  close(): void;
  onopen: ((ev: unknown) => void) | null;
  onmessage: ((ev: { data: unknown }) => void) | null;
  onclose: ((ev: unknown) => void) | null;
}

export type SocketFactory = (url: string) => SocketLike;

// The bridge's WebSocket address for a page served at <origin>/t/<token>/...
export function bridgeUrl(location: { protocol: string; host: string; pathname: string }): string {
  const match = /^\/t\/([0-9a-f]+)\//.exec(location.pathname);
  if (!match) throw new Error('page was not served by the bridge');
  const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
  return `${scheme}//${location.host}/t/${match[1]}/bridge`;
}

export class Bridge {
  private socket: SocketLike;
  private nextId = 1;
  private pending = new Map<number, Pending>();
  private queue: string[] = [];
  private handlers = new Map<number, { event: string; handler: Handler }>();
  private closedError: Error | null = null;

  constructor(url: string, factory: SocketFactory) {
    this.socket = factory(url);
    this.socket.onopen = () => {
      for (const text of this.queue) this.socket.send(text);
      this.queue = [];
    };
    this.socket.onmessage = (ev) => this.receive(String(ev.data));
    this.socket.onclose = () => {
      this.closedError = new Error('bridge closed');
      for (const p of this.pending.values()) p.reject('bridge closed');
      this.pending.clear();
    };
  }

  // Invokes a command or framework operation: resolves with its JSON value, rejects with its
  // failure text.
  invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    if (this.closedError) return Promise.reject('bridge closed');
    const id = this.nextId++;
    const text = JSON.stringify({ kind: 'invoke', id, cmd, args });
    return new Promise<T>((resolve, reject) => {
      this.pending.set(id, { resolve: resolve as (v: unknown) => void, reject });
      if (this.socket.readyState === 1) this.socket.send(text);
      else this.queue.push(text);
    });
  }

  // Registers a handler for an application event; resolves with the function that removes it.
  async listen(event: string, handler: Handler): Promise<() => Promise<void>> {
    const eventId = await this.invoke<number>('core:event.listen', { event });
    this.handlers.set(eventId, { event, handler });
    return async () => {
      this.handlers.delete(eventId);
      await this.invoke('core:event.unlisten', { event, eventId });
    };
  }

  emit(event: string, payload?: unknown): Promise<void> {
    return this.invoke('core:event.emit', { event, payload: payload ?? null });
  }

  private receive(text: string): void {
    let msg: { kind?: string; id?: number; ok?: boolean; value?: unknown; error?: unknown; event?: string; payload?: unknown };
    try {
      msg = JSON.parse(text);
    } catch {
      return;
    }
    if (msg.kind === 'reply' && typeof msg.id === 'number') {
      const p = this.pending.get(msg.id);
      if (!p) return;
      this.pending.delete(msg.id);
      if (msg.ok) p.resolve(msg.value);
      else p.reject(msg.error);
    } else if (msg.kind === 'event' && typeof msg.event === 'string') {
      for (const { event, handler } of this.handlers.values()) {
        if (event === msg.event) handler(msg.payload);
      }
    }
  }
}
