// Overview: statistics as cards, the most recent drafts and the active jobs (kept live).

import { api, listPage } from '../api.js';
import { h, clear, icon, errorCard, emptyState, spinner } from '../dom.js';
import { draftItem, jobItem, newestFirst } from '../shared.js';

const CARDS = [
  ['Drafts', 'total_drafts', 'accent'],
  ['Packages', 'total_packages', 'success'],
  ['Scored', 'scored_count', 'warning'],
  ['Unscored', 'unscored_count', 'muted'],
  ['Needs clarification', 'needs_clarification_count', 'warning'],
  ['Clarified', 'clarified_count', 'success'],
  ['Uncertain', 'flagged_uncertain_count', 'error'],
];

export default async function overview(ctx) {
  ctx.setTitle('Overview');
  const stats = h(
    'section',
    { 'aria-labelledby': 'stats-h' },
    h('h2', { id: 'stats-h', class: 'sr-only' }, 'Statistics'),
    spinner(),
  );
  const drafts = h('div', null, spinner());
  const jobs = h('div', null, spinner());
  ctx.main.append(
    h(
      'div',
      { class: 'page-head' },
      h('h1', null, 'Overview'),
      h(
        'div',
        { class: 'actions' },
        h('a', { class: 'btn primary', href: '#/capture' }, icon('plus'), 'Capture'),
        h('button', { class: 'btn', type: 'button', onclick: () => load() }, icon('refresh'), 'Refresh'),
      ),
    ),
    stats,
    h(
      'div',
      { class: 'grid2' },
      h(
        'section',
        { class: 'card', 'aria-labelledby': 'recent-h' },
        h(
          'div',
          { class: 'row' },
          h('h2', { id: 'recent-h' }, 'Recent drafts'),
          h('span', { class: 'spacer' }),
          h('a', { href: '#/drafts', class: 'small' }, 'All drafts'),
        ),
        drafts,
      ),
      h(
        'section',
        { class: 'card', 'aria-labelledby': 'active-h' },
        h(
          'div',
          { class: 'row' },
          h('h2', { id: 'active-h' }, 'Active jobs'),
          h('span', { class: 'spacer' }),
          h('a', { href: '#/jobs', class: 'small' }, 'All jobs'),
        ),
        jobs,
      ),
    ),
  );

  async function loadStats() {
    try {
      const s = await api('/api/stats');
      if (!ctx.alive()) return;
      clear(
        stats,
        h('h2', { id: 'stats-h', class: 'sr-only' }, 'Statistics'),
        h(
          'div',
          { class: 'stats' },
          CARDS.map(([label, key, tone]) =>
            h(
              'div',
              { class: `stat tone-${tone}` },
              h('div', { class: 'value' }, String(s?.[key] ?? 0)),
              h('div', { class: 'label' }, label),
            ),
          ),
        ),
      );
    } catch (e) {
      if (ctx.alive()) clear(stats, errorCard(`Could not load stats: ${e.message}`));
    }
  }
  async function loadDrafts() {
    try {
      // The server sorts by the draft's time (date line, then modification time) and sends five.
      const page = await listPage('drafts', { sort: 'newest', limit: 5 });
      if (!ctx.alive()) return;
      const recent = page.paged ? page.items : newestFirst(page.items).slice(0, 5);
      clear(
        drafts,
        recent.length
          ? h(
              'ul',
              { class: 'list' },
              recent.map((d) => h('li', null, draftItem(d, 'drafts'))),
            )
          : emptyState('No drafts yet. Capture an idea to start.'),
      );
    } catch (e) {
      if (ctx.alive()) clear(drafts, errorCard(`Could not load drafts: ${e.message}`));
    }
  }
  async function loadJobs() {
    try {
      const list = await api('/api/jobs');
      if (!ctx.alive()) return;
      const active = list.filter((j) => j.status === 'queued' || j.status === 'running').slice(0, 5);
      clear(
        jobs,
        active.length
          ? h(
              'ul',
              { class: 'list' },
              active.map((j) => h('li', null, jobItem(j))),
            )
          : emptyState('No active jobs'),
      );
    } catch (e) {
      if (ctx.alive()) clear(jobs, errorCard(`Could not load jobs: ${e.message}`));
    }
  }
  function load() {
    return Promise.all([loadStats(), loadDrafts(), loadJobs()]);
  }

  let pending = null;
  const onJob = () => {
    clearTimeout(pending);
    pending = setTimeout(() => {
      loadJobs();
      loadStats();
    }, 250);
  };
  ctx.events.addEventListener('job', onJob);
  ctx.onCleanup(() => {
    ctx.events.removeEventListener('job', onJob);
    clearTimeout(pending);
  });
  await load();
}
