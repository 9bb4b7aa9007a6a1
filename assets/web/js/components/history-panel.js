// The draft page's history card: every earlier text of the note (when, where from, how long),
// a version shown as the change restoring it would make to the text as it is now, and Restore.
import { api } from '../api.js';
import { h, clear, errorCard, emptyState, spinner, toast, confirmDialog, fmtTime, humanSize } from '../dom.js';

const ORIGINS = {
  app: (v) => (v.detail === 'create' ? 'Created here' : 'Saved here'),
  restore: (v) => `Restored (${v.detail.replace(/^restore of /, 'text of ').replace(/T.*$/, '')})`,
  folder: () => 'Changed in the folder or by a peer',
  baseline: () => 'First seen',
};
// Longer texts are shown whole rather than compared line by line.
const MAX_COMPARED_LINES = 3000;

/** Line changes from `from` to `to`: [{op: '=', '-', '+', line}] (longest common subsequence). */
export function lineDiff(from, to) {
  const a = from.split('\n');
  const b = to.split('\n');
  if (a.length * b.length > MAX_COMPARED_LINES * MAX_COMPARED_LINES) return null;
  const n = a.length;
  const m = b.length;
  const lcs = Array.from({ length: n + 1 }, () => new Uint32Array(m + 1));
  for (let i = n - 1; i >= 0; i--)
    for (let j = m - 1; j >= 0; j--)
      lcs[i][j] = a[i] === b[j] ? lcs[i + 1][j + 1] + 1 : Math.max(lcs[i + 1][j], lcs[i][j + 1]);
  const out = [];
  let i = 0;
  let j = 0;
  while (i < n || j < m) {
    if (i < n && j < m && a[i] === b[j]) {
      out.push({ op: '=', line: a[i++] });
      j++;
    } else if (j < m && (i >= n || lcs[i][j + 1] >= lcs[i + 1][j])) out.push({ op: '+', line: b[j++] });
    else out.push({ op: '-', line: a[i++] });
  }
  return out;
}

function diffView(current, version) {
  const changes = lineDiff(current, version);
  if (!changes) return h('pre', { class: 'history-text' }, version);
  if (changes.every((c) => c.op === '=')) return h('p', { class: 'muted' }, 'This is the text as it is now.');
  return h(
    'pre',
    { class: 'history-diff', 'aria-label': 'Changes a restore would make' },
    changes.map((c) =>
      h(
        'span',
        { class: c.op === '+' ? 'diff-add' : c.op === '-' ? 'diff-del' : 'diff-same' },
        `${c.op === '=' ? ' ' : c.op} ${c.line}\n`,
      ),
    ),
  );
}

export function historyCard({ kind, filename, currentText, onRestored, alive }) {
  const body = h('div', null, spinner('Loading history'));
  const card = h(
    'section',
    { class: 'card', 'aria-labelledby': 'history-h' },
    h('h2', { id: 'history-h' }, 'History'),
    body,
  );
  const load = async () => {
    let res;
    try {
      res = await api('/api/history', { query: { filename, kind } });
    } catch (e) {
      if (alive()) clear(body, errorCard(`Could not load the history: ${e.message}`));
      return;
    }
    if (!alive()) return;
    if (!res.versions.length) {
      clear(body, emptyState('No earlier versions yet.'));
      return;
    }
    const detail = h('div', { class: 'history-detail' });
    const list = h(
      'ol',
      { class: 'history-list' },
      res.versions.map((v, index) =>
        h(
          'li',
          null,
          h(
            'button',
            {
              type: 'button',
              class: 'btn link',
              onclick: () => show(v, index === 0),
            },
            fmtTime(v.time),
          ),
          h(
            'span',
            { class: 'muted' },
            ` ${ORIGINS[v.origin] ? ORIGINS[v.origin](v) : v.origin} · ${humanSize(v.size)}`,
          ),
          index === 0 ? h('span', { class: 'muted' }, ' · current') : null,
        ),
      ),
    );
    const show = async (v, isCurrent) => {
      clear(detail, spinner('Loading version'));
      let version;
      try {
        version = await api(`/api/history/${v.id}`);
      } catch (e) {
        clear(detail, errorCard(`Could not load the version: ${e.message}`));
        return;
      }
      if (!alive()) return;
      const restore = h(
        'button',
        {
          type: 'button',
          class: 'btn primary',
          disabled: isCurrent,
          onclick: async () => {
            if (
              !(await confirmDialog({
                title: 'Restore this version?',
                message: `The text becomes the one of ${fmtTime(v.time)}. The text as it is now stays in the history.`,
                confirmLabel: 'Restore',
              }))
            )
              return;
            try {
              await api('/api/history/restore', { method: 'POST', body: { id: v.id } });
              toast('Restored', 'success');
              await onRestored();
              await load();
            } catch (e) {
              toast(`Restore failed: ${e.message}`, 'error');
            }
          },
        },
        'Restore',
      );
      clear(
        detail,
        h('div', { class: 'row' }, h('strong', null, fmtTime(v.time)), restore),
        diffView(currentText(), version.content),
      );
    };
    clear(body, list, detail);
  };
  load();
  return { card, reload: load };
}
