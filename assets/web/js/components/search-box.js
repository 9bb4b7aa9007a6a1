// The search box in the top bar: live full-text results over drafts and packages as the person
// types (debounced; a last word still being typed counts as a prefix), "/" to jump to it, arrow
// keys through the results, Escape to close.
// Each result opens its draft or package page.
import { api } from '../api.js';
import { clear, h, badge, draftTone } from '../dom.js';

const DEBOUNCE_MS = 180;
const LIMIT = 8;

const ENTITIES = { '&amp;': '&', '&lt;': '<', '&gt;': '>', '&quot;': '"', '&#39;': "'" };
const FIELD_LABELS = {
  title: 'title',
  tags: 'tags',
  text: 'text',
  transcript: 'transcript',
  summary: 'AI summary',
  comments: 'comments',
};

/** The server's snippet (escaped text with <mark> around matches) as DOM nodes, never as HTML. */
export function snippetNodes(snippet) {
  const nodes = [];
  let marked = false;
  for (const part of String(snippet).split(/(<mark>|<\/mark>)/)) {
    if (part === '<mark>') marked = true;
    else if (part === '</mark>') marked = false;
    else if (part) {
      const text = part.replace(/&(amp|lt|gt|quot|#39);/g, (m) => ENTITIES[m]);
      nodes.push(marked ? h('mark', null, text) : text);
    }
  }
  return nodes;
}

/** While typing, a query that ends inside a word looks for words starting with it. */
export function liveQuery(text) {
  const q = text.trim();
  return /[\p{L}\p{N}]$/u.test(q) ? `${q}*` : q;
}

function resultHref(result) {
  const section = result.kind === 'package' ? 'packages' : 'drafts';
  return `#/${section}/${encodeURIComponent(result.filename)}`;
}

/** Wires the search form of the page header. */
export function mountSearch() {
  const form = document.getElementById('search');
  const input = document.getElementById('search-input');
  const panel = document.getElementById('search-results');
  const status = document.getElementById('search-status');
  if (!form || !input || !panel) return;
  form.hidden = false;

  let timer = null;
  let controller = null;
  let shown = '';

  const links = () => [...panel.querySelectorAll('a.item')];
  const open = () => {
    panel.hidden = false;
  };
  const close = () => {
    panel.hidden = true;
  };
  const announce = (text) => {
    status.textContent = text;
  };

  function render(answer) {
    const results = answer.results || [];
    const count =
      answer.total === 0
        ? 'No matches'
        : `${answer.total} ${answer.total === 1 ? 'match' : 'matches'}${answer.total > results.length ? `, showing ${results.length}` : ''}`;
    clear(
      panel,
      h('p', { class: 'search-count muted small' }, count, answer.indexing ? ' (index still being built)' : ''),
      results.length
        ? h(
            'ul',
            { class: 'list', 'aria-label': 'Search results' },
            results.map((r) =>
              h(
                'li',
                null,
                h(
                  'a',
                  { class: 'item search-hit', href: resultHref(r), 'data-filename': r.filename },
                  h(
                    'span',
                    { class: 'grow' },
                    h('span', { class: 'title' }, r.record?.title || r.filename),
                    h('span', { class: 'snippet' }, snippetNodes(r.snippet)),
                    h(
                      'span',
                      { class: 'sub' },
                      r.kind === 'package' ? 'Package' : 'Draft',
                      ` · in ${FIELD_LABELS[r.field] || r.field}`,
                    ),
                  ),
                  r.record?.status ? badge(r.record.status, draftTone(r.record.status)) : null,
                ),
              ),
            ),
          )
        : null,
    );
    announce(count);
    open();
  }

  async function run(q) {
    controller?.abort();
    controller = new AbortController();
    const mine = controller;
    try {
      const answer = await api('/api/search', { query: { q, limit: LIMIT }, signal: mine.signal });
      if (mine !== controller) return;
      shown = q;
      render(answer);
    } catch (e) {
      if (e.name === 'AbortError' || mine !== controller) return;
      shown = q;
      clear(panel, h('p', { class: 'search-error' }, e.message || String(e)));
      announce(e.message || String(e));
      open();
    }
  }

  input.addEventListener('input', () => {
    clearTimeout(timer);
    const q = input.value.trim();
    if (!q) {
      controller?.abort();
      shown = '';
      clear(panel);
      announce('');
      close();
      return;
    }
    timer = setTimeout(() => run(liveQuery(q)), DEBOUNCE_MS);
  });
  input.addEventListener('focus', () => {
    if (shown && liveQuery(input.value) === shown && panel.childElementCount) open();
  });
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    const first = links()[0];
    if (first) first.click();
  });
  form.addEventListener('keydown', (e) => {
    const items = links();
    const at = items.indexOf(document.activeElement);
    if (e.key === 'ArrowDown' && items.length) {
      e.preventDefault();
      open();
      items[Math.min(at + 1, items.length - 1)].focus();
    } else if (e.key === 'ArrowUp' && at >= 0) {
      e.preventDefault();
      if (at === 0) input.focus();
      else items[at - 1].focus();
    } else if (e.key === 'Escape') {
      if (!panel.hidden) {
        e.preventDefault();
        e.stopPropagation();
        close();
        input.focus();
      } else if (input.value) {
        input.value = '';
        input.dispatchEvent(new Event('input'));
      }
    }
  });
  panel.addEventListener('click', (e) => {
    if (e.target.closest('a.item')) close();
  });
  document.addEventListener('click', (e) => {
    if (!form.contains(e.target)) close();
  });
  // "/" anywhere outside a text field jumps to the search box.
  document.addEventListener('keydown', (e) => {
    if (e.key !== '/' || e.ctrlKey || e.metaKey || e.altKey || e.defaultPrevented) return;
    const t = e.target;
    if (t instanceof HTMLElement && (t.isContentEditable || t.closest('input, textarea, select'))) return;
    e.preventDefault();
    input.focus();
    input.select();
  });
}
