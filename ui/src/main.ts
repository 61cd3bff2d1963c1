// The page's entry: connects to the bridge, exposes the script interface as a global object,
// and shows the daemon's state and its events.

import { Bridge, bridgeUrl, type SocketLike } from './bridge';

declare global {
  interface Window {
    __vuk: Bridge;
  }
}

const bridge = new Bridge(bridgeUrl(window.location), (url) => new WebSocket(url) as unknown as SocketLike);
window.__vuk = bridge;

function statusLine(text: string, kind: 'ready' | 'error' | '' = ''): void {
  const el = document.getElementById('daemon-info');
  if (!el) return;
  el.textContent = text;
  el.className = kind;
}

function showEvent(record: { name?: unknown; category?: unknown }): void {
  const list = document.getElementById('events');
  if (!list) return;
  const row = document.createElement('div');
  row.className = 'event';
  row.textContent = `${String(record.name ?? '?')} · ${String(record.category ?? '')}`;
  list.prepend(row);
  while (list.childElementCount > 200) list.lastElementChild?.remove();
}

async function start(): Promise<void> {
  await bridge.listen('daemon-error', (p) => statusLine(`daemon error: ${String(p)}`, 'error'));
  await bridge.listen('daemon-event', (p) => showEvent(p as { name?: unknown }));
  let ready = false;
  const onReady = async () => {
    if (ready) return;
    ready = true;
    try {
      const s = await bridge.invoke<{ daemon_pid?: number; socket_path?: string }>('daemon_status');
      statusLine(`daemon pid=${s.daemon_pid} sock=${s.socket_path}`, 'ready');
    } catch {
      statusLine('데몬 응답 없음 — 화면은 계속 사용할 수 있습니다(연결되면 자동으로 붙습니다)', 'error');
    }
  };
  await bridge.listen('daemon-ready', () => void onReady());
  document.documentElement.dataset.bridge = 'listening';
  // The ready event may have gone out before this page listened: ask as well.
  const poll = setInterval(() => {
    if (ready) return clearInterval(poll);
    bridge.invoke('daemon_status').then(() => { clearInterval(poll); void onReady(); }, () => {});
  }, 300);
}

void start();
