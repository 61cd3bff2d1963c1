import { describe, expect, it } from 'vitest';
import { Bridge, bridgeUrl } from './bridge';

class FakeSocket {
  readyState = 0;
  sent: string[] = [];
  onopen: ((ev: unknown) => void) | null = null;
  onmessage: ((ev: { data: unknown }) => void) | null = null;
  onclose: ((ev: unknown) => void) | null = null;
  send(data: string) { this.sent.push(data); }
  close() {}
  open() { this.readyState = 1; this.onopen?.({}); }
  deliver(msg: unknown) { this.onmessage?.({ data: JSON.stringify(msg) }); }
}

function setup() {
  let socket!: FakeSocket;
  const bridge = new Bridge('ws://x', () => { socket = new FakeSocket(); return socket; });
  return { bridge, socket };
}

describe('bridgeUrl', () => {
  it('keeps the token of the page path', () => {
    expect(bridgeUrl({ protocol: 'http:', host: '127.0.0.1:4100', pathname: '/t/00ff/index.html' }))
      .toBe('ws://127.0.0.1:4100/t/00ff/bridge');
  });
  it('refuses a page the bridge did not serve', () => {
    expect(() => bridgeUrl({ protocol: 'http:', host: 'h', pathname: '/index.html' })).toThrow();
  });
});

describe('Bridge', () => {
  it('queues invocations until the socket opens and resolves by id', async () => {
    const { bridge, socket } = setup();
    const a = bridge.invoke('list_depts');
    const b = bridge.invoke('app_version');
    expect(socket.sent).toHaveLength(0);
    socket.open();
    const ids = socket.sent.map((t) => JSON.parse(t).id);
    expect(ids).toEqual([1, 2]);
    socket.deliver({ kind: 'reply', id: 2, ok: false, error: 'not_built: app_version' });
    socket.deliver({ kind: 'reply', id: 1, ok: true, value: { depts: {} } });
    await expect(a).resolves.toEqual({ depts: {} });
    await expect(b).rejects.toBe('not_built: app_version');
  });

  it('hands events only to handlers of that event until they unlisten', async () => {
    const { bridge, socket } = setup();
    socket.open();
    const seen: unknown[] = [];
    const p = bridge.listen('daemon-ready', (x) => seen.push(x));
    socket.deliver({ kind: 'reply', id: 1, ok: true, value: 7 });
    const unlisten = await p;
    socket.deliver({ kind: 'event', event: 'daemon-error', payload: 'x' });
    socket.deliver({ kind: 'event', event: 'daemon-ready', payload: null });
    expect(seen).toEqual([null]);
    const done = unlisten();
    expect(JSON.parse(socket.sent[1])).toMatchObject({ cmd: 'core:event.unlisten', args: { eventId: 7 } });
    socket.deliver({ kind: 'reply', id: 2, ok: true, value: null });
    await done;
    socket.deliver({ kind: 'event', event: 'daemon-ready', payload: null });
    expect(seen).toEqual([null]);
  });

  it('rejects what is pending when the bridge closes', async () => {
    const { bridge, socket } = setup();
    socket.open();
    const a = bridge.invoke('daemon_status');
    socket.onclose?.({});
    await expect(a).rejects.toBe('bridge closed');
  });
});
