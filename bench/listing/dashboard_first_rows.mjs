// Dashboard at scale: time from navigation to the first drafts shown on the drafts page, in
// headless Chromium, with COUNT drafts of about 2 KB (default 100,000). Prints the time of the
// first visit after the server started (it includes the server's first sweep of the folder,
// which reads every file) and the median of later visits in fresh pages (goal: under 1 s).
//
//   node bench/listing/dashboard_first_rows.mjs [COUNT] [VISITS]
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startServer, launchBrowser, openPage } from '../../tests/web/helpers.js';

const count = Number(process.argv[2] || 100000);
const visits = Number(process.argv[3] || 7);
const words = 'Some words of the note, long enough to make a draft of about two kilobytes. '.repeat(24);

const server = await startServer();
const drafts = join(server.appDir, 'DRAFTS');
mkdirSync(drafts, { recursive: true });
for (let i = 0; i < count; i++) {
  const n = String(i).padStart(6, '0');
  const day = new Date(Date.UTC(2020, 0, 1) + Math.floor(i / 40) * 86400000).toISOString().slice(0, 10);
  writeFileSync(
    join(drafts, `NOTE_${n}.md`),
    `# Note ${n}\n**Date:** ${day}\n**Status:** Draft\n**Tags:** t${i % 9}, bench\n\n## The Pitch\n${words}\n`,
  );
}
const browser = await launchBrowser();

async function visit() {
  const { page, context } = await openPage(browser, server);
  const started = performance.now();
  await page.goto(`${server.base}/?token=${encodeURIComponent(server.token)}#/drafts`);
  await page.waitForSelector('#main .list .item', { timeout: 120000 });
  const ms = performance.now() - started;
  const first = await page.textContent('#main .list .item .title');
  await context.close();
  return { ms, first };
}

try {
  const cold = await visit();
  console.log(`${count} drafts; first visit after start (includes the first sweep): ${cold.ms.toFixed(0)} ms`);
  const times = [];
  for (let i = 0; i < visits; i++) times.push((await visit()).ms);
  times.sort((a, b) => a - b);
  const median = times[Math.floor(times.length / 2)];
  console.log(`later visits: median ${median.toFixed(0)} ms, worst ${times.at(-1).toFixed(0)} ms (goal < 1000 ms)`);
  console.log(`first row: ${cold.first}`);
  process.exitCode = median < 1000 ? 0 : 1;
} finally {
  await browser.close();
  await server.stop();
}
