// Test support: a real zephrahold-server process on 127.0.0.1 with fixture files, a headless
// Debian Chromium driven by Playwright, and screenshots under build/web-screenshots/.

import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, rmSync, existsSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const SERVER_BIN = process.env.ZEPHRAHOLD_SERVER || join(ROOT, 'build', 'bin', 'zephrahold-server');
export const SHOTS = join(ROOT, 'build', 'web-screenshots');
export const TOKEN = 'test-token-AbCdEfGhIjKlMnOpQrStUvWxYz0123456789_-';
export const ADMIN_PASSWORD = 'admin-pass-1';

export const PHONE = { width: 360, height: 740 };
export const DESKTOP = { width: 1280, height: 860 };

/**
 * Starts the server on an ephemeral loopback port. `files` maps paths relative to the data
 * directory to their content (string or Buffer); `config` is merged over the test configuration.
 */
export async function startServer({ files = {}, config = {} } = {}) {
  if (!existsSync(SERVER_BIN)) throw new Error(`server binary missing: ${SERVER_BIN} (run scripts/build)`);
  const appDir = mkdtempSync(join(tmpdir(), 'zh-web-'));
  const cfg = {
    server: { port: 8004, bind: '127.0.0.1', auth_token: TOKEN },
    ytdlp: { quality: 'best', extract_audio: true },
    auto_transcribe: false,
    auto_summarize: false,
    ai: { provider: 'none', api_key: '', model: '', base_url: '' },
    users: { initial_admin_password: ADMIN_PASSWORD },
    ...config,
  };
  writeFileSync(join(appDir, 'zephrahold_config.json'), JSON.stringify(cfg, null, 2));
  for (const [rel, content] of Object.entries(files)) {
    const p = join(appDir, rel);
    mkdirSync(dirname(p), { recursive: true });
    writeFileSync(p, content);
  }
  let proc;
  let output = '';
  const launch = (portArg) =>
    new Promise((resolve, reject) => {
      proc = spawn(SERVER_BIN, ['--app-dir', appDir, '--port', String(portArg), '--bind', '127.0.0.1'], {
        stdio: ['ignore', 'pipe', 'pipe'],
        env: { ...process.env, HOME: appDir },
      });
      let mine = '';
      let started = false;
      const timer = setTimeout(() => reject(new Error(`server did not start:\n${mine}`)), 20000);
      const onData = (chunk) => {
        output += chunk;
        mine += chunk;
        const m = !started && mine.match(/running on port (\d+)/);
        if (m) {
          started = true;
          clearTimeout(timer);
          proc.removeAllListeners('exit');
          resolve(Number(m[1]));
        }
      };
      proc.stdout.on('data', onData);
      proc.stderr.on('data', onData);
      proc.on('exit', (code) => {
        clearTimeout(timer);
        reject(new Error(`server exited with ${code}:\n${mine}`));
      });
    });
  const kill = async () => {
    if (proc.exitCode !== null || proc.signalCode !== null) return;
    const exited = new Promise((r) => proc.once('exit', r));
    proc.kill('SIGTERM');
    const t = setTimeout(() => proc.kill('SIGKILL'), 5000);
    await exited;
    clearTimeout(t);
  };
  const port = await launch(0);
  const base = `http://127.0.0.1:${port}`;
  return {
    base,
    port,
    appDir,
    token: TOKEN,
    output: () => output,
    /** Server-token request; answers { status, body, headers }. */
    async call(path, { method = 'GET', body, headers = {} } = {}) {
      const res = await fetch(base + path, {
        method,
        headers: {
          Authorization: `Bearer ${TOKEN}`,
          ...(body !== undefined ? { 'Content-Type': 'application/json' } : {}),
          ...headers,
        },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      const text = await res.text();
      let data = text;
      try {
        data = JSON.parse(text);
      } catch {
        /* text */
      }
      return { status: res.status, body: data, headers: res.headers };
    },
    /** Whether a GET route exists (a missing one falls to the static catch-all: 404 "Not found"). */
    async has(path) {
      const r = await this.call(path);
      return !(r.status === 404 && r.body && r.body.error === 'Not found');
    },
    /** Stops the process (the files stay), waits `pauseMs`, and starts it again on the same port. */
    async restart(pauseMs = 0) {
      await kill();
      await new Promise((r) => setTimeout(r, pauseMs));
      await launch(port);
    },
    async stop() {
      await kill();
      rmSync(appDir, { recursive: true, force: true });
    },
  };
}

/** Headless Debian Chromium. Playwright gives every launch a fresh temporary profile. */
export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM_PATH || '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--autoplay-policy=no-user-gesture-required',
    ],
  });
}

/**
 * A page in its own context. Errors on the page fail the test through `errors`; any request to a
 * host other than the test server is recorded in `foreign` and refused.
 */
export async function openPage(
  browser,
  server,
  { viewport = DESKTOP, colorScheme = 'dark', serviceWorkers = 'block' } = {},
) {
  const context = await browser.newContext({ viewport, colorScheme, serviceWorkers, acceptDownloads: true });
  const page = await context.newPage();
  const errors = [];
  const foreign = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => {
    if (m.type() === 'error' && !/status of (401|404|403|409|400|503)/.test(m.text())) errors.push(m.text());
  });
  await context.route('**/*', (route) => {
    const url = new URL(route.request().url());
    if (url.origin !== server.base && !url.protocol.startsWith('blob') && !url.protocol.startsWith('data')) {
      foreign.push(url.href);
      return route.abort();
    }
    return route.continue();
  });
  return { context, page, errors, foreign };
}

/** Opens the dashboard the way the server's desktop view does: with ?token= in the address. */
export async function signIn(page, server, hash = '#/overview') {
  await page.goto(`${server.base}/?token=${encodeURIComponent(server.token)}${hash}`);
  await page.waitForSelector('#main h1');
}

export async function shot(page, name) {
  mkdirSync(SHOTS, { recursive: true });
  await page.waitForTimeout(150); // let transitions settle
  await page.screenshot({ path: join(SHOTS, `${name}.png`), fullPage: true });
}

/** Skips the test unless the server has this POST route (a missing one answers "Route not found"). */
export async function needPost(t, server, path) {
  const r = await server.call(path, { method: 'POST', body: {} });
  if (r.status === 404 && r.body === 'Route not found') {
    t.skip(`POST ${path} is not served by this build yet`);
    return false;
  }
  return true;
}

/** Skips the test unless the server answers all of these GET routes. */
export async function need(t, server, ...paths) {
  for (const p of paths) {
    if (!(await server.has(p))) {
      t.skip(`${p} is not served by this build yet`);
      return false;
    }
  }
  return true;
}

export function draftFile({ title, status = 'Draft', tags = '', date = '2025-01-10', scores = {}, extra = '' }) {
  const s = (label, fallback) => (scores[label] === undefined ? fallback : String(scores[label]));
  return `# ${title}
**Date:** ${date}
**Status:** ${status}
**Tags:** ${tags}

## The Pitch
*One sentence summary.*

## Scorecard
*   **Ease to Create:** ${s('Ease to Create', '[0-10]')}
*   **Profitability:** ${s('Profitability', '[0-10]')}
*   **Personal Want:** ${s('Personal Want', '[User Scored]')}
*   **Viral Potential:** ${s('Viral Potential', '[0-10]')}
*   **Utility:** ${s('Utility', '[0-10]')}

## Action Items
- [ ] Refine this document
${extra}`;
}

const WCAG21_A_AA = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'];
let axeSource = null;

/** Serious and critical WCAG 2.1 A/AA findings on the page as it is now, one line each. */
export async function axeFindings(page) {
  if (!(await page.evaluate(() => typeof window.axe === 'object')))
    await page.evaluate((axeSource ??= readFileSync(join(ROOT, 'node_modules', 'axe-core', 'axe.min.js'), 'utf8')));
  const results = await page.evaluate(
    (tags) => window.axe.run(document, { runOnly: { type: 'tag', values: tags }, resultTypes: ['violations'] }),
    WCAG21_A_AA,
  );
  const lines = [];
  for (const v of results.violations) {
    if (v.impact !== 'serious' && v.impact !== 'critical') continue;
    for (const n of v.nodes) lines.push(`${v.id} (${v.impact}) at ${n.target.join(' ')}: ${n.failureSummary}`);
  }
  return lines;
}
