// The Settings page's card for keeping the collection safe: the last backup (when, how big, or
// why it failed), the schedule, "Back up now", and downloads of the collection as Markdown.
import { api, downloadFile, isMissingRoute } from '../api.js';
import { h, clear, errorCard, spinner, toast, fmtTime, humanSize } from '../dom.js';

const POLL_MS = 1000;

export function backupCard(ctx) {
  const body = h('div', null, spinner());
  const card = h(
    'section',
    { class: 'card', 'aria-labelledby': 'backup-h' },
    h('h2', { id: 'backup-h' }, 'Backups and export'),
    body,
  );
  load(ctx, body);
  return card;
}

function lastLine(last) {
  if (!last) return h('p', { class: 'muted' }, 'No backup has been made yet.');
  if (!last.ok)
    return h(
      'p',
      { class: 'backup-failed', role: 'alert' },
      `The last backup failed (${fmtTime(last.time)}): ${last.error}`,
    );
  return h(
    'p',
    { class: 'backup-ok' },
    `Last backup ${fmtTime(last.time)}: ${last.file}, ${humanSize(last.bytes)}, ${last.files} files.`,
  );
}

function scheduleLine(status) {
  if (!status.every_hours)
    return h(
      'p',
      { class: 'muted' },
      'No scheduled backups. Set backup.every_hours in the configuration to make them, or run zephrahold-server --backup FILE.',
    );
  return h('p', null, `A backup every ${status.every_hours} hours; the newest ${status.keep} are kept.`);
}

async function load(ctx, body) {
  let status;
  try {
    status = await api('/api/backup');
  } catch (e) {
    if (!ctx.alive()) return;
    clear(
      body,
      isMissingRoute(e)
        ? errorCard('This server makes no backups.')
        : errorCard(`Could not read the backups: ${e.message}`),
    );
    return;
  }
  if (!ctx.alive()) return;
  const now = h(
    'button',
    {
      type: 'button',
      class: 'btn',
      disabled: status.running,
      onclick: async () => {
        now.disabled = true;
        now.textContent = 'Backing up…';
        try {
          await api('/api/backup', { method: 'POST' });
        } catch (e) {
          toast(e.message, 'error');
        }
        poll(ctx, body);
      },
    },
    status.running ? 'Backing up…' : 'Back up now',
  );
  const exportAll = h(
    'button',
    {
      type: 'button',
      class: 'btn',
      onclick: async () => {
        exportAll.disabled = true;
        try {
          await downloadFile('/api/export', 'zephrahold-export.zip');
        } catch (e) {
          toast(`Export failed: ${e.message}`, 'error');
        } finally {
          exportAll.disabled = false;
        }
      },
    },
    'Download all as Markdown (.zip)',
  );
  clear(body, lastLine(status.last), scheduleLine(status), h('div', { class: 'row' }, now, exportAll));
  if (status.running) setTimeout(() => poll(ctx, body), POLL_MS);
}

async function poll(ctx, body) {
  if (!ctx.alive()) return;
  let status;
  try {
    status = await api('/api/backup');
  } catch {
    return;
  }
  if (status.running) setTimeout(() => poll(ctx, body), POLL_MS);
  else {
    if (status.last && !status.last.ok) toast('The backup failed', 'error');
    else if (status.last) toast(`Backup written: ${status.last.file}`, 'success');
    load(ctx, body);
  }
}
