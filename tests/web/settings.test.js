// Settings: the configuration form round-trips through GET/POST /api/config, the API key stays
// masked, tools and speech status are listed, and the theme choice applies at once.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startServer, launchBrowser, openPage, signIn, need } from './helpers.js';

const SECRET = 'sk-test-secret-value-1234';
let server;
let browser;
before(async () => {
  server = await startServer({ config: { ai: { provider: 'openai', api_key: SECRET, model: 'gpt-x', base_url: '' } } });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

const stored = () => JSON.parse(readFileSync(join(server.appDir, 'zephrahold_config.json'), 'utf8'));

test('save settings; the API key is masked and kept unless a new one is typed', async (t) => {
  if (!(await need(t, server, '/api/config'))) return;
  const { page, context, errors } = await openPage(browser, server);
  await signIn(page, server, '#/settings');
  await page.waitForSelector('#cfg-quality');
  assert.equal(await page.inputValue('#cfg-key'), '', 'the key is not put in the field');
  assert.equal(await page.getAttribute('#cfg-key', 'type'), 'password');
  assert.ok(!(await page.content()).includes(SECRET), 'the key is nowhere in the page');
  assert.equal(await page.inputValue('#cfg-provider'), 'openai');
  assert.equal(await page.inputValue('#cfg-model'), 'gpt-x');

  await page.fill('#cfg-quality', 'worst');
  await page.uncheck('#cfg-extract');
  await page.check('#cfg-transcribe');
  await page.check('#cfg-summarize');
  await page.selectOption('#cfg-provider', 'ollama');
  await page.fill('#cfg-base', 'http://127.0.0.1:11434');
  await page.click('button:has-text("Save settings")');
  await page.waitForSelector('.toast:has-text("Settings saved")');
  let cfg = stored();
  assert.equal(cfg.ytdlp.quality, 'worst');
  assert.equal(cfg.ytdlp.extract_audio, false);
  assert.equal(cfg.auto_transcribe, true);
  assert.equal(cfg.auto_summarize, true);
  assert.equal(cfg.ai.provider, 'ollama');
  assert.equal(cfg.ai.base_url, 'http://127.0.0.1:11434');
  assert.equal(cfg.ai.api_key, SECRET, 'an empty key field leaves the key alone');
  assert.equal(cfg.server.auth_token, server.token);

  // The form shows the saved values after a reload; a typed key replaces the old one.
  await page.reload();
  await page.waitForSelector('#cfg-quality');
  assert.equal(await page.inputValue('#cfg-quality'), 'worst');
  assert.equal(await page.isChecked('#cfg-extract'), false);
  await page.fill('#cfg-key', 'new-key-5678');
  await page.click('#cfg-key + button'); // Show
  assert.equal(await page.getAttribute('#cfg-key', 'type'), 'text');
  await page.click('button:has-text("Save settings")');
  await page.waitForSelector('.toast:has-text("Settings saved")');
  cfg = stored();
  assert.equal(cfg.ai.api_key, 'new-key-5678');
  assert.deepEqual(errors, []);
  await context.close();
});

test('tools are listed from /api/tools', async () => {
  const { page, context, errors } = await openPage(browser, server);
  await signIn(page, server, '#/settings');
  await page.waitForSelector('section[aria-labelledby=tools-h] tbody tr');
  const tools = (await server.call('/api/tools')).body;
  const rows = await page.$$eval('section[aria-labelledby=tools-h] tbody tr', (trs) =>
    trs.map((tr) => [tr.cells[0].textContent, tr.cells[1].textContent]),
  );
  for (const name of ['ffmpeg', 'yt-dlp', 'whisper']) {
    const row = rows.find((r) => r[0] === name);
    assert.ok(row, `row for ${name}`);
    assert.equal(row[1], tools[name] === true ? 'Available' : 'Missing');
  }
  assert.deepEqual(errors, []);
  await context.close();
});

test('speech status and models are listed', async (t) => {
  if (!(await need(t, server, '/api/stt/status'))) return;
  const { page, context, errors } = await openPage(browser, server);
  await signIn(page, server, '#/settings');
  await page.waitForSelector('section[aria-labelledby=stt-h] tbody tr');
  const names = await page.$$eval('section[aria-labelledby=stt-h] tbody tr td:first-child strong', (els) =>
    els.map((e) => e.textContent),
  );
  assert.deepEqual(names, ['tiny', 'base', 'small', 'medium', 'vosk-model-small-en-us-0.15', 'vosk-model-en-us-0.22']);
  assert.equal(await page.locator('section[aria-labelledby=stt-h] .list .item').count(), 3);
  assert.deepEqual(errors, []);
  await context.close();
});

test('theme family and variant apply at once and persist in this browser', async () => {
  const { page, context } = await openPage(browser, server, { colorScheme: 'light' });
  await signIn(page, server, '#/settings');
  const bg = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  assert.equal(await bg(), 'rgb(248, 248, 255)', 'follows the light device preference');
  await page.selectOption('#theme-family', 'nord');
  await page.click('[role=radio]:text("Dark")');
  assert.equal(await bg(), 'rgb(46, 52, 64)');
  await page.click('#theme-btn');
  assert.equal(await bg(), 'rgb(236, 239, 244)', 'the top-bar button flips to light');
  await page.reload();
  await page.waitForSelector('#main h1');
  assert.equal(await bg(), 'rgb(236, 239, 244)');
  await context.close();
});
