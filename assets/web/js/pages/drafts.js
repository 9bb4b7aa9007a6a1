// Drafts and packages lists: text search, status filter, sort; a form to create a draft.

import { api } from '../api.js';
import { h, clear, icon, errorCard, emptyState, spinner, toast } from '../dom.js';
import { draftItem, draftHref, createDraft } from '../shared.js';

const STATUSES = ['All', 'Draft', 'Review', 'Approved', 'Rejected'];
const SORTS = [
  ['newest', 'Newest first'],
  ['oldest', 'Oldest first'],
  ['title', 'Title A–Z'],
  ['status', 'Status'],
  ['score', 'Scored first'],
  ['media', 'Most media'],
];

export function filterDrafts(list, { q = '', status = 'All' }) {
  const needle = q.trim().toLowerCase();
  return list.filter((d) => {
    if (status !== 'All' && String(d.status || '').toLowerCase() !== status.toLowerCase()) return false;
    if (!needle) return true;
    const tags = (Array.isArray(d.tags) ? d.tags : []).join(' ').toLowerCase();
    return (
      String(d.title || '')
        .toLowerCase()
        .includes(needle) ||
      tags.includes(needle) ||
      String(d.filename || '')
        .toLowerCase()
        .includes(needle)
    );
  });
}

export function sortDrafts(list, sort) {
  const byTitle = (a, b) =>
    String(a.title || '').localeCompare(String(b.title || ''), undefined, { sensitivity: 'base' });
  const cmp =
    {
      newest: (a, b) => String(b.date || '').localeCompare(String(a.date || '')) || byTitle(a, b),
      oldest: (a, b) => String(a.date || '').localeCompare(String(b.date || '')) || byTitle(a, b),
      title: byTitle,
      status: (a, b) => String(a.status || '').localeCompare(String(b.status || '')) || byTitle(a, b),
      score: (a, b) => Number(Boolean(b.is_scored)) - Number(Boolean(a.is_scored)) || byTitle(a, b),
      media: (a, b) => (b.media_count || 0) - (a.media_count || 0) || byTitle(a, b),
    }[sort] || byTitle;
  return [...list].sort(cmp);
}

export default async function drafts(ctx, kind = 'drafts') {
  const isPackages = kind === 'packages';
  const label = isPackages ? 'Packages' : 'Drafts';
  ctx.setTitle(label);
  const state = {
    q: ctx.query.get('q') || '',
    status: STATUSES.includes(ctx.query.get('status')) ? ctx.query.get('status') : 'All',
    sort: SORTS.some(([v]) => v === ctx.query.get('sort')) ? ctx.query.get('sort') : 'newest',
  };
  let all = null;
  const listBox = h('div', null, spinner());
  const countLine = h('p', { class: 'muted small', 'aria-live': 'polite' });

  const search = h('input', {
    type: 'search',
    placeholder: `Search ${label.toLowerCase()} by title or tag`,
    'aria-label': `Search ${label.toLowerCase()}`,
    value: state.q,
  });
  search.addEventListener('input', () => {
    state.q = search.value;
    update();
  });
  const sort = h(
    'select',
    { 'aria-label': 'Sort' },
    SORTS.map(([v, t]) => h('option', { value: v, selected: v === state.sort }, t)),
  );
  sort.addEventListener('change', () => {
    state.sort = sort.value;
    update();
  });
  const chips = h(
    'div',
    { class: 'chips', role: 'group', 'aria-label': 'Filter by status' },
    STATUSES.map((s) =>
      h(
        'button',
        {
          type: 'button',
          class: 'chip',
          'aria-pressed': String(s === state.status),
          onclick: (e) => {
            state.status = s;
            for (const c of chips.children) c.setAttribute('aria-pressed', String(c === e.currentTarget));
            update();
          },
        },
        s,
      ),
    ),
  );

  const head = h(
    'div',
    { class: 'page-head' },
    h('h1', null, label),
    h(
      'div',
      { class: 'actions' },
      h('button', { type: 'button', class: 'btn', onclick: () => load() }, icon('refresh'), 'Refresh'),
    ),
  );
  ctx.main.append(head);
  if (!isPackages) ctx.main.append(newDraftForm(ctx));
  ctx.main.append(
    h(
      'section',
      { class: 'card', 'aria-label': `${label} list` },
      h('div', { class: 'toolbar' }, search, sort),
      chips,
      countLine,
      listBox,
    ),
  );

  function update() {
    ctx.setHashQuery({
      q: state.q,
      status: state.status === 'All' ? '' : state.status,
      sort: state.sort === 'newest' ? '' : state.sort,
    });
    if (!all) return;
    const shown = sortDrafts(filterDrafts(all, state), state.sort);
    countLine.textContent = `${shown.length} of ${all.length} ${label.toLowerCase()}`;
    clear(
      listBox,
      shown.length
        ? h(
            'ul',
            { class: 'list' },
            shown.map((d) => h('li', null, draftItem(d, kind))),
          )
        : emptyState(
            all.length
              ? `No matching ${label.toLowerCase()}`
              : isPackages
                ? 'No packages yet. Promote a draft to make one.'
                : 'No drafts yet.',
          ),
    );
  }
  async function load() {
    try {
      all = await api(isPackages ? '/api/packages' : '/api/drafts');
      if (ctx.alive()) update();
    } catch (e) {
      if (ctx.alive()) clear(listBox, errorCard(`Could not load ${label.toLowerCase()}: ${e.message}`));
    }
  }
  const onKey = (e) => {
    if (e.key === '/' && !/^(INPUT|TEXTAREA|SELECT)$/.test(document.activeElement?.tagName || '')) {
      e.preventDefault();
      search.focus();
    }
  };
  document.addEventListener('keydown', onKey);
  ctx.onCleanup(() => document.removeEventListener('keydown', onKey));
  await load();
}

function newDraftForm(ctx) {
  const title = h('input', {
    id: 'new-title',
    name: 'title',
    autocomplete: 'off',
    placeholder: 'What is this idea about?',
  });
  const tags = h('input', { id: 'new-tags', name: 'tags', autocomplete: 'off', placeholder: 'ai, tools' });
  const error = h('p', { class: 'form-error', role: 'alert' });
  const submit = h('button', { type: 'submit', class: 'btn primary' }, icon('plus'), 'Create draft');
  const form = h(
    'form',
    { class: 'card', 'aria-labelledby': 'new-h' },
    h('h2', { id: 'new-h' }, 'New draft'),
    h(
      'div',
      { class: 'grid2' },
      h('div', { class: 'field' }, h('label', { for: 'new-title' }, 'Title'), title),
      h(
        'div',
        { class: 'field' },
        h('label', { for: 'new-tags' }, 'Tags ', h('span', { class: 'hint' }, '(comma-separated)')),
        tags,
      ),
    ),
    error,
    h('div', { class: 'row end' }, submit),
  );
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    error.textContent = '';
    if (!title.value.trim()) {
      error.textContent = 'Title is required';
      title.focus();
      return;
    }
    submit.disabled = true;
    try {
      const filename = await createDraft(api, { title: title.value.trim(), tags: tags.value.trim() });
      toast(`Draft created: ${filename}`, 'success');
      ctx.navigate(draftHref('drafts', filename));
    } catch (err) {
      error.textContent = `Could not create the draft: ${err.message}`;
    } finally {
      submit.disabled = false;
    }
  });
  return form;
}
