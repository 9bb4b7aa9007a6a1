// Media of an idea: video and audio players seeking through byte ranges, thumbnails, the file
// list with delete, and uploads with a progress bar.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { startServer, launchBrowser, openPage, signIn, need } from './helpers.js';
import { baseFiles, makeMedia } from './fixtures.js';

let server;
let browser;
let media;
before(async () => {
  media = makeMedia();
  const files = baseFiles();
  if (media) {
    files['MEDIA/BETA_REVIEW/original/clip.webm'] = media.clip;
    files['MEDIA/BETA_REVIEW/thumbnails/clip.jpg'] = media.thumb;
    files['MEDIA/BETA_REVIEW/transcripts/clip.txt'] = 'hello world\n';
  }
  server = await startServer({ files });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

test('players seek through byte ranges; thumbnails show; the token stays out of the address', async (t) => {
  if (!media) {
    t.skip('ffmpeg is not installed');
    return;
  }
  if (!(await need(t, server, '/api/drafts', '/api/media/BETA_REVIEW'))) return;
  const { page, context, errors } = await openPage(browser, server);
  const ranges = [];
  page.on('response', (r) => {
    if (r.url().includes('/media/BETA_REVIEW/original/clip.webm') && r.status() === 206)
      ranges.push(r.headers()['content-range']);
  });
  await signIn(page, server, '#/drafts/BETA_REVIEW.md');
  const video = page.locator('.media-grid video');
  await video.waitFor();
  await page.waitForFunction(() => document.querySelector('.media-grid video').readyState >= 1);
  const duration = await video.evaluate((v) => v.duration);
  assert.ok(duration > 7 && duration < 9, `duration ${duration}`);
  const landed = await video.evaluate(
    (v) =>
      new Promise((resolve) => {
        v.addEventListener('seeked', () => resolve(v.currentTime), { once: true });
        v.currentTime = 6;
      }),
  );
  assert.ok(Math.abs(landed - 6) < 0.5, `seeked to ${landed}`);
  assert.ok(ranges.length > 0 && ranges.every((r) => /^bytes \d+-\d+\/\d+$/.test(r)), `range answers: ${ranges}`);

  const img = page.locator('.media-grid img');
  await page.waitForFunction(() => document.querySelector('.media-grid img')?.naturalWidth === 320);
  assert.equal(await img.count(), 1);
  assert.deepEqual(
    await page.$$eval('.files .item .title', (els) => els.map((e) => e.textContent)).then((a) => a.sort()),
    ['clip.jpg', 'clip.txt', 'clip.webm'],
  );
  assert.ok(!page.url().includes('token'));
  assert.deepEqual(errors, []);
  await context.close();
});

test('deleting a media file asks first and removes it', async (t) => {
  if (!(await need(t, server, '/api/drafts', '/api/media/BETA_REVIEW'))) return;
  if (!media) {
    t.skip('ffmpeg is not installed');
    return;
  }
  const { page, context } = await openPage(browser, server);
  await signIn(page, server, '#/drafts/BETA_REVIEW.md');
  await page.click('button[aria-label="Delete clip.txt"]');
  await page.click('#confirm-ok');
  await page.waitForFunction(
    () => ![...document.querySelectorAll('.files .item .title')].some((e) => e.textContent === 'clip.txt'),
  );
  assert.ok(!existsSync(join(server.appDir, 'MEDIA', 'BETA_REVIEW', 'transcripts', 'clip.txt')));
  assert.ok(existsSync(join(server.appDir, 'MEDIA', 'BETA_REVIEW', 'original', 'clip.webm')));
  await context.close();
});

test('upload shows progress and lands in the idea folder', async (t) => {
  if (!(await need(t, server, '/api/drafts', '/api/media/ALPHA_IDEA'))) return;
  const { page, context, errors } = await openPage(browser, server);
  await signIn(page, server, '#/capture');
  // Slow the upload down so the bar has something to show.
  const cdp = await context.newCDPSession(page);
  await cdp.send('Network.enable');
  await cdp.send('Network.emulateNetworkConditions', {
    offline: false,
    latency: 0,
    downloadThroughput: -1,
    uploadThroughput: 1.5 * 1024 * 1024,
  });
  const seen = [];
  await page.exposeFunction('__progress', (v) => seen.push(v));
  await page.evaluate(() => {
    const bar = document.querySelector('#main progress');
    new MutationObserver(() => window.__progress(bar.value)).observe(bar, { attributes: true });
    setInterval(() => window.__progress(bar.value), 50);
  });
  await page.fill('#cap-up-idea', 'Alpha idea');
  await page.setInputFiles('#cap-file', {
    name: 'notes.bin',
    mimeType: 'application/octet-stream',
    buffer: Buffer.alloc(3 * 1024 * 1024, 7),
  });
  await page.click('form:has(#cap-up-idea) button[type=submit]');
  await page.waitForSelector('.notice:has-text("Uploaded notes.bin")', { timeout: 30000 });
  assert.ok(
    seen.some((v) => v > 0.05 && v < 0.95),
    `progress values: ${[...new Set(seen)].slice(0, 10)}`,
  );
  assert.deepEqual(readdirSync(join(server.appDir, 'MEDIA', 'ALPHA_IDEA', 'original')), ['notes.bin']);
  assert.equal(await page.getAttribute('.notice:has-text("Uploaded notes.bin") a', 'href'), '#/drafts/ALPHA_IDEA.md');
  assert.deepEqual(errors, []);
  await context.close();
});

test('upload to a new title creates its draft first', async (t) => {
  if (!(await need(t, server, '/api/drafts', '/api/media/X'))) return;
  const { page, context } = await openPage(browser, server);
  await signIn(page, server, '#/capture');
  await page.fill('#cap-up-idea', 'Field recording');
  await page.waitForSelector('#cap-up-idea-hint:has-text("will be created")');
  await page.setInputFiles('#cap-file', {
    name: 'birds.mp3',
    mimeType: 'audio/mpeg',
    buffer: Buffer.from('ID3 not really audio'),
  });
  await page.click('form:has(#cap-up-idea) button[type=submit]');
  await page.waitForSelector('.notice:has-text("Uploaded birds.mp3")');
  assert.ok(existsSync(join(server.appDir, 'DRAFTS', 'FIELD_RECORDING.md')));
  assert.ok(existsSync(join(server.appDir, 'MEDIA', 'FIELD_RECORDING', 'original', 'birds.mp3')));
  await context.close();
});
