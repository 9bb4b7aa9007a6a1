// Drafts and packages lists: text search, status filter, sort; a form to create a draft. The list
// is fetched a page at a time (the server filters and sorts) and grows as it is scrolled, so a
// folder of 100,000 drafts shows its first rows at once.

import { api, listPage } from '../api.js';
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

const PAGE = 100;

export default async function drafts(ctx, kind = 'drafts') {
  const isPackages = kind === 'packages';
  const label = isPackages ? 'Packages' : 'Drafts';
  ctx.setTitle(label);
  const state = {
    q: ctx.query.get('q') || '',
    status: STATUSES.includes(ctx.query.get('status')) ? ctx.query.get('status') : 'All',
    sort: SORTS.some(([v]) => v === ctx.query.get('sort')) ? ctx.query.get('sort') : 'newest',
  };
  // The rows shown so far, the number that match, and the listing's whole count.
  let rows = [];
  let total = 0;
  let everything = 0;
  let all = null; // the whole listing, from a server without pages
  let run = 0; // bumped by every new query: answers of older ones are dropped
  let loading = false;
  let typing;
  const listBox = h('div', null, spinner());
  const countLine = h('p', { class: 'muted small', 'aria-live': 'polite' });
  const more = h('div', { class: 'list-more', 'aria-hidden': 'true' });

  const search = h('input', {
    type: 'search',
    placeholder: `Search ${label.toLowerCase()} by title or tag`,
    'aria-label': `Search ${label.toLowerCase()}`,
    value: state.q,
  });
  search.addEventListener('input', () => {
    state.q = search.value;
    listBox.setAttribute('aria-busy', 'true');
    clearTimeout(typing);
    typing = setTimeout(update, 150);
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
      h('button', { type: 'button', class: 'btn', onclick: () => update() }, icon('refresh'), 'Refresh'),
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
      more,
    ),
  );

  // The next page is fetched when the end of the list comes near.
  const observer = new IntersectionObserver(
    (entries) => {
      if (entries.some((e) => e.isIntersecting)) loadMore();
    },
    { rootMargin: '1200px 0px' },
  );
  observer.observe(more);
  ctx.onCleanup(() => observer.disconnect());

  const query = () => ({
    sort: state.sort,
    status: state.status === 'All' ? undefined : state.status,
    q: state.q.trim() || undefined,
  });
  const filtered = () => state.status !== 'All' || state.q.trim() !== '';

  function showCount() {
    countLine.textContent = `${total} of ${everything} ${label.toLowerCase()}`;
  }
  function showRows(list, fresh) {
    if (fresh || !listBox.querySelector('ul.list')) {
      clear(
        listBox,
        list.length
          ? h(
              'ul',
              { class: 'list' },
              list.map((d) => h('li', null, draftItem(d, kind))),
            )
          : emptyState(
              everything
                ? `No matching ${label.toLowerCase()}`
                : isPackages
                  ? 'No packages yet. Promote a draft to make one.'
                  : 'No drafts yet.',
            ),
      );
      return;
    }
    listBox.querySelector('ul.list').append(...list.map((d) => h('li', null, draftItem(d, kind))));
  }

  async function update() {
    ctx.setHashQuery({
      q: state.q,
      status: state.status === 'All' ? '' : state.status,
      sort: state.sort === 'newest' ? '' : state.sort,
    });
    const mine = ++run;
    if (all) return showAll();
    loading = true;
    // Busy until this query's rows are shown: an older answer never stands for it.
    listBox.setAttribute('aria-busy', 'true');
    try {
      const [page, count] = await Promise.all([
        listPage(kind, { ...query(), limit: PAGE, offset: 0 }),
        filtered() ? listPage(kind, { limit: 0 }) : null,
      ]);
      if (!ctx.alive() || mine !== run) return;
      if (!page.paged) {
        all = page.items;
        return showAll();
      }
      rows = page.items;
      total = page.total;
      everything = count ? count.total : page.total;
      showCount();
      showRows(rows, true);
    } catch (e) {
      if (ctx.alive() && mine === run) clear(listBox, errorCard(`Could not load ${label.toLowerCase()}: ${e.message}`));
    } finally {
      if (mine === run) {
        loading = false;
        listBox.setAttribute('aria-busy', 'false');
      }
    }
  }
  async function loadMore() {
    if (all || loading || rows.length >= total) return;
    const mine = run;
    loading = true;
    try {
      const page = await listPage(kind, { ...query(), limit: PAGE, offset: rows.length });
      if (!ctx.alive() || mine !== run) return;
      rows = rows.concat(page.items);
      total = page.total;
      showRows(page.items, false);
      showCount();
    } catch (e) {
      if (ctx.alive() && mine === run) toast(`Could not load more ${label.toLowerCase()}: ${e.message}`, 'error');
    } finally {
      if (mine === run) loading = false;
    }
    // Still in view (a tall window): the next one.
    if (mine === run && ctx.alive())
      requestAnimationFrame(() => {
        const r = more.getBoundingClientRect();
        if (r.top < window.innerHeight + 1200) loadMore();
      });
  }
  // A server without pages: the whole list, filtered and sorted here.
  function showAll() {
    listBox.setAttribute('aria-busy', 'false');
    const shown = sortDrafts(filterDrafts(all, state), state.sort);
    rows = shown;
    total = shown.length;
    everything = all.length;
    showCount();
    showRows(shown, true);
  }
  const onKey = (e) => {
    if (e.key === '/' && !/^(INPUT|TEXTAREA|SELECT)$/.test(document.activeElement?.tagName || '')) {
      e.preventDefault();
      search.focus();
    }
  };
  document.addEventListener('keydown', onKey);
  ctx.onCleanup(() => {
    document.removeEventListener('keydown', onKey);
    clearTimeout(typing);
  });
  await update();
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
