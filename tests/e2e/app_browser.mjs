// Drives the application's page in headless Chromium: it loads from the bridge, listens,
// invokes commands, receives daemon-ready and forwarded daemon events from a real daemon
// (across a daemon restart), and sees foreign connections refused.
//   node app_browser.mjs <config.json>
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import http from 'node:http';

const cfg = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const require = createRequire(cfg.uiDir + '/package.json');
const { chromium } = require('playwright-core');

function fail(msg) {
  console.log('FAIL ' + msg);
  process.exitCode = 1;
  throw new Error(msg);
}
function check(cond, msg) {
  if (!cond) fail(msg);
  console.log('ok ' + msg);
}
async function until(fn, what, ms = 30000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) fail('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 50));
  }
}
// A raw WebSocket upgrade: resolves with the HTTP status the bridge answers.
function upgradeStatus(url, origin) {
  return new Promise((resolve) => {
    const u = new URL(url);
    const req = http.request({
      host: u.hostname, port: u.port, path: u.pathname, method: 'GET',
      headers: { Connection: 'Upgrade', Upgrade: 'websocket', 'Sec-WebSocket-Version': '13',
        'Sec-WebSocket-Key': 'dGhlIHNhbXBsZSBub25jZQ==', ...(origin ? { Origin: origin } : {}) },
    });
    req.on('upgrade', (res, socket) => { socket.destroy(); resolve(res.statusCode); });
    req.on('response', (res) => { res.resume(); resolve(res.statusCode); });
    req.on('error', () => resolve(0));
    req.end();
  });
}

// A fresh profile folder for every run (the persistent context is how it is given).
const browser = await chromium.launchPersistentContext(cfg.profileDir, {
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
});
try {
  const page = await browser.newPage();
  const consoleErrors = [];
  page.on('console', (m) => { if (m.type() === 'error') consoleErrors.push(m.text()); });
  page.on('pageerror', (e) => consoleErrors.push(String(e)));
  await page.goto(cfg.url);
  await until(() => page.evaluate(() => document.documentElement.dataset.bridge === 'listening'), 'the page to listen');
  await page.evaluate(() => {
    window.__seen = [];
    for (const name of ['daemon-ready', 'daemon-error', 'daemon-event']) {
      window.__vuk.listen(name, (p) => window.__seen.push({ name, payload: p }));
    }
  });
  await until(() => page.evaluate(() => window.__seen !== undefined), 'listeners');
  await new Promise((r) => setTimeout(r, 200));
  fs.writeFileSync(cfg.goFile, 'go');  // now the daemon may come up

  const seen = () => page.evaluate(() => window.__seen);
  await until(async () => (await seen()).some((e) => e.name === 'daemon-ready'), 'daemon-ready');
  check(true, 'daemon-ready reached the page');

  const results = await page.evaluate(async () => {
    const settle = (p) => p.then((v) => ({ ok: true, v }), (e) => ({ ok: false, e }));
    return {
      depts: await settle(window.__vuk.invoke('list_depts')),
      catalog: await settle(window.__vuk.invoke('read_dept_catalog')),
      notBuilt: await settle(window.__vuk.invoke('app_version')),
      unknown: await settle(window.__vuk.invoke('Open_Path', { path: '/' })),
      badArgs: await settle(window.__vuk.invoke('resize_surface', { surfaceId: 1, rows: 70000, cols: 80 })),
      denied: await settle(window.__vuk.invoke('core:window.set_size', { width: 1 })),
      version: await settle(window.__vuk.invoke('core:app.version')),
    };
  });
  check(results.depts.ok && JSON.stringify(results.depts.v) === '{"depts":{}}', 'list_depts answers the registry');
  check(results.catalog.ok && JSON.stringify(results.catalog.v) === '{"departments":{}}', 'read_dept_catalog answers');
  check(!results.notBuilt.ok && results.notBuilt.e === 'not_built: app_version', 'unbuilt command says so');
  check(!results.unknown.ok && results.unknown.e === 'Command Open_Path not found', 'unknown command refused');
  check(!results.badArgs.ok && results.badArgs.e.startsWith('invalid args `rows` for command `resize_surface`'), 'bad arguments refused');
  check(!results.denied.ok && results.denied.e === 'not allowed: core:window.set_size', 'ungranted operation refused');
  check(results.version.ok && results.version.v === '0.15.5', 'framework version');

  // The daemon goes away: its last event reaches the page; a new daemon's events follow.
  const pid = Number(fs.readFileSync(cfg.pidFile, 'utf8').trim());
  process.kill(pid, 'SIGTERM');
  await until(async () => (await seen()).some((e) => e.name === 'daemon-event' && e.payload.name === 'daemon.stopping'),
    'the stopping event');
  check(true, 'daemon-event daemon.stopping forwarded');
  await until(() => { try { process.kill(pid, 0); return false; } catch { return true; } }, 'the daemon to end');
  const again = spawn(cfg.vukd, [], { detached: true, stdio: 'ignore', env: process.env });
  fs.writeFileSync(cfg.pidFile2, String(again.pid));
  again.unref();
  const restarted = await until(async () => (await seen()).find((e) => e.name === 'daemon-event' && e.payload.name === 'daemon.started'),
    'the restarted daemon event');
  const slug = restarted.payload.socket_slug;
  check(typeof slug === 'string' && /^[0-9a-f]{16}$/.test(slug), 'forwarded events carry the socket tag');
  const stopping = (await seen()).find((e) => e.payload && e.payload.name === 'daemon.stopping');
  check(restarted.payload.seq > stopping.payload.seq, 'the stream resumed after the last seq');

  // Connections without the token or from another origin are refused.
  const wsUrl = cfg.url.replace('http://', 'ws://').replace(/index\.html$/, 'bridge');
  const origin = new URL(cfg.url).origin;
  check(await upgradeStatus(wsUrl, origin) === 101, 'the page origin with the token is let in');
  check(await upgradeStatus(wsUrl, 'http://evil.example') === 403, 'a foreign origin is refused');
  check(await upgradeStatus(wsUrl, undefined) === 403, 'a connection without origin is refused');
  check(await upgradeStatus(wsUrl.replace(/\/t\/[0-9a-f]+\//, '/t/' + '0'.repeat(64) + '/'), origin) === 403,
    'a wrong token is refused');
  const other = await browser.newPage();
  await other.goto('data:text/html,<p>x</p>');
  const foreign = await other.evaluate((u) => new Promise((resolve) => {
    const ws = new WebSocket(u);
    ws.onopen = () => resolve('open');
    ws.onerror = () => resolve('refused');
  }), wsUrl);
  check(foreign === 'refused', 'a page of another origin cannot reach the bridge');

  await page.screenshot({ path: cfg.screenshot });
  check(consoleErrors.length === 0, 'no errors on the page console: ' + consoleErrors.join(' | '));
  console.log('PASS');
} finally {
  await browser.close();
}
