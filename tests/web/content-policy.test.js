// The dashboard under its Content-Security-Policy: every page works with no violation, media
// addresses in pages carry signed links instead of the token, and uploaded files that a browser
// would run (a scripted SVG, an HTML page) run nothing when opened directly.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, launchBrowser, openPage, signIn } from './helpers.js';
import { baseFiles, makeMedia } from './fixtures.js';

// Each one, if it ran, would call the server (seen by the test) and take the saved token.
const SCRIPTED_SVG = `<svg xmlns="http://www.w3.org/2000/svg" width="40" height="40">
<rect width="40" height="40" fill="red"/>
<script>fetch('/api/ping?ran=svg&t=' + encodeURIComponent(localStorage.getItem('zephrahold_token')));</script>
</svg>`;
const SCRIPTED_HTML = `<!doctype html><p>hello</p>
<script>fetch('/api/ping?ran=html&t=' + encodeURIComponent(localStorage.getItem('zephrahold_token')));</script>`;

let server;
let browser;
let media;
before(async () => {
  media = makeMedia();
  const files = baseFiles();
  files['MEDIA/ALPHA_IDEA/uploads/evil.svg'] = SCRIPTED_SVG;
  files['MEDIA/ALPHA_IDEA/uploads/evil.html'] = SCRIPTED_HTML;
  if (media) {
    files['MEDIA/BETA_REVIEW/original/clip.webm'] = media.clip;
    files['MEDIA/BETA_REVIEW/thumbnails/clip.jpg'] = media.thumb;
  }
  server = await startServer({ files });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

/** A page that records every Content-Security-Policy violation in window.__violations. */
async function policedPage() {
  const opened = await openPage(browser, server);
  await opened.page.addInitScript(() => {
    window.__violations = [];
    document.addEventListener('securitypolicyviolation', (e) =>
      window.__violations.push(`${e.violatedDirective} ${e.blockedURI} ${e.sourceFile}:${e.lineNumber}`),
    );
  });
  const consoleViolations = [];
  opened.page.on('console', (m) => {
    if (/Content Security Policy|Refused to/.test(m.text())) consoleViolations.push(m.text());
  });
  return { ...opened, consoleViolations };
}

test('the dashboard is served with its security headers', async () => {
  for (const path of ['/', '/dashboard.html', '/js/app.js', '/css/app.css']) {
    const res = await fetch(server.base + path);
    assert.equal(res.status, 200, path);
    const csp = res.headers.get('content-security-policy') || '';
    assert.match(csp, /script-src 'self'(;|$)/, `${path}: ${csp}`);
    assert.match(csp, /frame-ancestors 'none'/, path);
    assert.match(csp, /object-src 'none'/, path);
    assert.doesNotMatch(csp, /script-src[^;]*'unsafe-(inline|eval)'/, path);
    assert.equal(res.headers.get('x-content-type-options'), 'nosniff', path);
    assert.equal(res.headers.get('referrer-policy'), 'no-referrer', path);
  }
});

test('every page works under the policy without a single violation', async () => {
  const { page, context, errors, foreign, consoleViolations } = await policedPage();
  const referers = [];
  page.on('request', (r) => {
    const referer = r.headers().referer;
    if (referer) referers.push(`${r.url()} ← ${referer}`);
  });
  await signIn(page, server, '#/overview');
  const byPage = {};
  for (const hash of [
    '#/overview',
    '#/drafts',
    '#/drafts/ALPHA_IDEA.md',
    '#/drafts/BETA_REVIEW.md',
    '#/packages',
    '#/clarify',
    '#/capture',
    '#/jobs',
    '#/team',
    '#/devices',
    '#/settings',
  ]) {
    await page.evaluate((h) => {
      location.hash = h;
    }, hash);
    await page.waitForFunction(() => document.querySelector('#main h1') && !document.querySelector('#main .spinner'));
    await page.waitForTimeout(400); // the page's own follow-up requests (the event stream stays open)
    const seen = [...(await page.evaluate(() => window.__violations.splice(0))), ...consoleViolations.splice(0)];
    // Page errors too: the policy's refusals are logged as console errors.
    for (const e of errors.splice(0)) if (!seen.includes(e)) seen.push(e);
    if (seen.length) byPage[hash] = seen;
  }
  // Not one violation, the draft whose text holds inline handlers (fixtures.js HOSTILE)
  // included: the sanitiser drops them before anything could refuse them, and nothing runs.
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(byPage, {});
  assert.deepEqual(consoleViolations, []);
  assert.deepEqual(errors, []);
  assert.deepEqual(foreign, []);
  assert.deepEqual(referers, [], 'no request carries a Referer (the first address held the token)');
  await context.close();
});

test('media in pages are signed links without the token, and they load', async (t) => {
  if (!media) {
    t.skip('ffmpeg is not installed');
    return;
  }
  const { page, context, errors } = await policedPage();
  const mediaRequests = [];
  page.on('request', (r) => {
    if (new URL(r.url()).pathname.startsWith('/media/')) mediaRequests.push(r.url());
  });
  await signIn(page, server, '#/drafts/BETA_REVIEW.md');
  await page.waitForFunction(() => document.querySelector('.media-grid img')?.naturalWidth === 320);
  await page.waitForFunction(() => document.querySelector('.media-grid video')?.readyState >= 1);
  const sources = await page.$$eval('img, video, audio, source', (els) =>
    els.map((e) => e.currentSrc || e.src).filter((s) => s && new URL(s).pathname.startsWith('/media/')),
  );
  assert.equal(sources.length, 2, `media elements: ${sources}`);
  for (const url of [...sources, ...mediaRequests]) {
    assert.ok(!url.includes(server.token), `token in ${url}`);
    assert.ok(!/[?&]token=/.test(url), `token query in ${url}`);
    assert.match(url, /[?&]expires=\d+&signature=[0-9a-f]{64}$/, url);
  }
  // The whole page holds the token nowhere in its markup.
  assert.ok(!(await page.content()).includes(server.token));
  // A signed link opens its file without any credential; changed, it is refused.
  const link = sources.find((s) => s.includes('clip.jpg'));
  assert.equal((await fetch(link)).status, 200);
  assert.equal((await fetch(link.replace('clip.jpg', 'clip.webm'))).status, 401);
  assert.deepEqual(await page.evaluate(() => window.__violations), []);
  assert.deepEqual(errors, []);
  await context.close();
});

test('a scripted SVG or HTML upload opened directly runs nothing', async () => {
  const { page, context } = await policedPage();
  const ran = [];
  context.on('request', (r) => {
    if (r.url().includes('ran=')) ran.push(r.url());
  });
  await signIn(page, server, '#/overview');
  assert.equal(await page.evaluate(() => localStorage.getItem('zephrahold_token')), server.token);
  const links = (
    await server.call('/api/media/links', {
      method: 'POST',
      body: { idea: 'ALPHA_IDEA', files: ['uploads/evil.svg', 'uploads/evil.html'] },
    })
  ).body.links;
  const targets = [
    links['uploads/evil.svg'],
    links['uploads/evil.html'],
    // The token query, as older callers use it, is served the same way.
    `/media/ALPHA_IDEA/uploads/evil.svg?token=${encodeURIComponent(server.token)}`,
  ];
  for (const target of targets) {
    // "Open image in new tab": a new tab of the dashboard's origin navigates to the file.
    const tab = await context.newPage();
    const download = tab.waitForEvent('download', { timeout: 5000 }).catch(() => null);
    await tab.goto(server.base + target).catch(() => {
      /* a download aborts the navigation */
    });
    const got = await download;
    assert.ok(got, `${target} is handed over as a download, not shown`);
    await got.cancel().catch(() => {});
    await tab.close();
  }
  // Shown as an image inside the dashboard, the SVG's script does not run either.
  await page.evaluate((src) => {
    const img = document.createElement('img');
    img.src = src;
    img.id = 'probe';
    document.body.append(img);
  }, links['uploads/evil.svg']);
  await page.waitForFunction(() => document.getElementById('probe').complete);
  await page.waitForTimeout(300);
  assert.deepEqual(ran, [], 'no script of an upload ran');

  // And the headers say why, whatever the browser.
  const res = await fetch(server.base + links['uploads/evil.svg']);
  assert.equal(res.headers.get('content-security-policy'), 'sandbox');
  assert.equal(res.headers.get('content-disposition'), 'attachment');
  assert.equal(res.headers.get('x-content-type-options'), 'nosniff');
  await context.close();
});
