// Importing other notes apps' exports from the Capture page's import card: a zip of Markdown
// notes with an attachment and a broken note, and an ENEX export, each with its per-file report.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, existsSync, mkdtempSync, mkdirSync, writeFileSync, rmSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startServer, launchBrowser, openPage, signIn, needPost } from './helpers.js';

let server;
let browser;
before(async () => {
  server = await startServer();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

/** A zip (made with the zip tool) of the given files, as bytes. */
function zipOf(files) {
  const dir = mkdtempSync(join(tmpdir(), 'zephra-import-web-'));
  try {
    for (const [name, text] of Object.entries(files)) {
      mkdirSync(join(dir, 'src', name, '..'), { recursive: true });
      writeFileSync(join(dir, 'src', name), text);
    }
    execFileSync('zip', ['-q', '-r', join(dir, 'out.zip'), '.'], { cwd: join(dir, 'src') });
    return readFileSync(join(dir, 'out.zip'));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

test('a zip of Markdown notes imports with a per-file report', async (t) => {
  if (!(await needPost(t, server, '/api/import/notes'))) return;
  const { page, context, errors } = await openPage(browser, server);
  await signIn(page, server, '#/capture');
  await page.waitForSelector('#cap-import-format');
  await page.selectOption('#cap-import-format', 'auto');
  assert.match(await page.textContent('#cap-import-hint'), /nothing is overwritten/);
  const zip = zipOf({
    'vault/Trip.md':
      '---\ntitle: Lake trip\ntags: [travel, summer]\ncreated: 2024-07-01\n---\n![map](map.png)\nSee [[Packing]].\n',
    'vault/map.png': 'PNG-BYTES',
    'vault/broken.md': '---\ntitle: [unclosed\n---\n',
  });
  await page.setInputFiles('#cap-import', [{ name: 'vault.zip', mimeType: 'application/zip', buffer: zip }]);
  await page.waitForSelector('.notice:has-text("vault.zip: imported 1 note, 1 skipped")');
  const card = 'section[aria-labelledby=cap-i-h]';
  assert.ok(await page.isVisible(`${card} .import-report a:text("LAKE_TRIP.md")`));
  assert.match(
    await page.textContent(`${card} .import-report li.skipped`),
    /vault\/broken\.md skipped: front matter is not valid YAML/,
  );
  const text = readFileSync(join(server.appDir, 'DRAFTS', 'LAKE_TRIP.md'), 'utf8');
  assert.match(text, /^# Lake trip$/m);
  assert.match(text, /^\*\*Tags:\*\* travel, summer$/m);
  assert.match(text, /^\*\*Date:\*\* 2024-07-01$/m);
  assert.match(text, /## Notes\n\n!\[map\]\(map\.png\)\nSee \[\[Packing\]\]\.\n/);
  assert.equal(readFileSync(join(server.appDir, 'MEDIA', 'LAKE_TRIP', 'original', 'map.png'), 'utf8'), 'PNG-BYTES');
  assert.deepEqual(errors, []);
  await context.close();
});

test('an ENEX export imports; a second import of it gets numbered names', async (t) => {
  if (!(await needPost(t, server, '/api/import/notes'))) return;
  const { page, context, errors } = await openPage(browser, server);
  await signIn(page, server, '#/capture');
  await page.waitForSelector('#cap-import-format');
  await page.selectOption('#cap-import-format', 'enex');
  const enex =
    '<?xml version="1.0" encoding="UTF-8"?><en-export><note><title>Bread recipe</title>' +
    '<content><![CDATA[<en-note><div>Flour</div><div><en-todo checked="true"/>knead</div></en-note>]]></content>' +
    '<created>20230102T090000Z</created><tag>baking</tag></note></en-export>';
  for (const expected of ['BREAD_RECIPE.md', 'BREAD_RECIPE_1.md']) {
    await page.setInputFiles('#cap-import', [
      { name: 'kitchen.enex', mimeType: 'application/xml', buffer: Buffer.from(enex) },
    ]);
    await page.waitForSelector(`section[aria-labelledby=cap-i-h] .import-report a:text("${expected}")`);
  }
  const text = readFileSync(join(server.appDir, 'DRAFTS', 'BREAD_RECIPE.md'), 'utf8');
  assert.match(text, /## Notes\n\nFlour\n- \[x\] knead\n/);
  assert.equal(readFileSync(join(server.appDir, 'DRAFTS', 'BREAD_RECIPE_1.md'), 'utf8'), text);
  // A refused upload shows the server's reason.
  await page.selectOption('#cap-import-format', 'keep');
  await page.setInputFiles('#cap-import', [
    { name: 'cut.zip', mimeType: 'application/zip', buffer: Buffer.from('PK\x03\x04broken') },
  ]);
  await page.waitForSelector('.notice:has-text("cut.zip: import failed: Cannot read the upload")');
  assert.ok(!existsSync(join(server.appDir, 'DRAFTS', 'CUT.md')));
  assert.deepEqual(errors, []);
  await context.close();
});
