// Trash and archive: what was thrown away or put aside, newest first, with "Restore" (back among
// the drafts) and "Delete for ever" (asked first).
import { api } from '../api.js';
import {
  h,
  clear,
  errorCard,
  emptyState,
  spinner,
  toast,
  confirmDialog,
  fmtTime,
  humanSize,
  badge,
  draftTone,
} from '../dom.js';

const FOLDERS = [
  ['trash', 'Trash', 'The trash is empty.'],
  ['archive', 'Archive', 'Nothing is archived.'],
];

export default async function bin(ctx) {
  ctx.setTitle('Trash and archive');
  const cards = FOLDERS.map(([folder, title]) =>
    h(
      'section',
      { class: 'card', 'aria-labelledby': `bin-${folder}-h` },
      h('h2', { id: `bin-${folder}-h` }, title),
      spinner(),
    ),
  );
  ctx.main.append(h('div', { class: 'page-head' }, h('h1', null, 'Trash and archive')), ...cards);
  await Promise.all(FOLDERS.map((f, i) => load(ctx, cards[i], f)));
}

async function load(ctx, card, [folder, , empty]) {
  const heading = card.firstChild;
  let res;
  try {
    res = await api('/api/bin', { query: { folder } });
  } catch (e) {
    if (ctx.alive()) clear(card, heading, errorCard(`Could not load the ${folder}: ${e.message}`));
    return;
  }
  if (!ctx.alive()) return;
  if (!res.items.length) {
    clear(card, heading, emptyState(empty));
    return;
  }
  const rows = res.items.map((item) =>
    h(
      'li',
      { class: 'bin-item' },
      h(
        'div',
        null,
        h('strong', null, item.title || item.filename),
        ' ',
        badge(item.status || 'Draft', draftTone(item.status)),
        h('div', { class: 'muted' }, `${item.filename} · moved ${fmtTime(item.moved)} · ${humanSize(item.size)}`),
      ),
      h(
        'div',
        { class: 'row' },
        h(
          'button',
          {
            type: 'button',
            class: 'btn',
            onclick: async () => {
              try {
                const done = await api('/api/bin/restore', {
                  method: 'POST',
                  body: { folder, filename: item.filename },
                });
                toast(`Restored as ${done.filename}`, 'success');
                await load(ctx, card, [folder, null, empty]);
              } catch (e) {
                toast(`Restore failed: ${e.message}`, 'error');
              }
            },
          },
          'Restore',
        ),
        h(
          'button',
          {
            type: 'button',
            class: 'btn danger',
            onclick: async () => {
              if (
                !(await confirmDialog({
                  title: 'Delete for ever?',
                  message: `“${item.title || item.filename}” is removed from the ${folder} for good. Its earlier versions stay in the history.`,
                  confirmLabel: 'Delete for ever',
                  danger: true,
                }))
              )
                return;
              try {
                await api('/api/bin/delete', { method: 'POST', body: { folder, filename: item.filename } });
                toast('Deleted', 'success');
                await load(ctx, card, [folder, null, empty]);
              } catch (e) {
                toast(`Delete failed: ${e.message}`, 'error');
              }
            },
          },
          'Delete for ever',
        ),
      ),
    ),
  );
  clear(card, heading, h('ul', { class: 'bin-list' }, rows));
}
