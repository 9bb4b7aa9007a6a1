// Jobs: a live list following the event stream, status filters, and a detail view with
// parameters, result and error; failed jobs can be retried.

import { api } from '../api.js';
import { h, clear, icon, badge, jobTone, errorCard, emptyState, spinner, toast, fmtTime } from '../dom.js';
import { jobItem, jobStatusIcon } from '../shared.js';

const FILTERS = ['All', 'queued', 'running', 'done', 'failed'];
const label = (f) => f[0].toUpperCase() + f.slice(1);

function pretty(text) {
  if (text === null || text === undefined || text === '') return '';
  if (typeof text !== 'string') return JSON.stringify(text, null, 2);
  try {
    return JSON.stringify(JSON.parse(text), null, 2);
  } catch {
    return text;
  }
}

export default async function jobs(ctx) {
  ctx.setTitle('Jobs');
  const selectedId = ctx.params[0] ? Number(ctx.params[0]) : null;
  let filter = FILTERS.includes(ctx.query.get('status')) ? ctx.query.get('status') : 'All';
  let list = null;
  const listBox = h('div', null, spinner('Loading jobs'));
  const detail = h('section', { class: 'card detail-pane', 'aria-label': 'Job details' });
  const chips = h(
    'div',
    { class: 'chips', role: 'group', 'aria-label': 'Filter by status' },
    FILTERS.map((f) =>
      h(
        'button',
        {
          type: 'button',
          class: 'chip',
          'aria-pressed': String(f === filter),
          onclick: (e) => {
            filter = f;
            for (const c of chips.children) c.setAttribute('aria-pressed', String(c === e.currentTarget));
            ctx.setHashQuery({ status: f === 'All' ? '' : f });
            renderList();
          },
        },
        label(f),
      ),
    ),
  );
  const split = h(
    'div',
    { class: `split${selectedId !== null ? ' has-detail' : ''}` },
    h(
      'section',
      { class: 'card list-pane', 'aria-labelledby': 'jobs-h' },
      h(
        'div',
        { class: 'row' },
        h(selectedId === null ? 'h1' : 'h2', { id: 'jobs-h', style: 'margin:0' }, 'Jobs'),
        h('span', { class: 'spacer' }),
        h('button', { type: 'button', class: 'btn small', onclick: () => loadList() }, icon('refresh'), 'Refresh'),
      ),
      h('div', { style: 'margin:.6rem 0' }, chips),
      listBox,
    ),
    detail,
  );
  ctx.main.append(split);

  function renderList() {
    if (!list) return;
    const shown = filter === 'All' ? list : list.filter((j) => j.status === filter);
    clear(
      listBox,
      shown.length
        ? h(
            'ul',
            { class: 'list', 'aria-live': 'polite' },
            shown.map((j) => h('li', null, jobItem(j, j.id === selectedId))),
          )
        : emptyState(list.length ? `No ${filter} jobs` : 'No jobs yet'),
    );
  }
  async function loadList() {
    try {
      list = await api('/api/jobs');
      if (ctx.alive()) renderList();
    } catch (e) {
      if (ctx.alive()) clear(listBox, errorCard(`Could not load jobs: ${e.message}`));
    }
  }

  async function loadDetail() {
    if (selectedId === null) {
      clear(detail, h('p', { class: 'empty' }, 'Select a job to see its details.'));
      return;
    }
    const back = h('a', { href: '#/jobs', class: 'btn link' }, icon('back'), 'All jobs');
    if (!Number.isInteger(selectedId)) {
      clear(detail, back, h('h1', null, 'Job'), errorCard('Invalid job ID'));
      return;
    }
    let job;
    try {
      job = await api(`/api/jobs/${selectedId}`);
    } catch (e) {
      if (ctx.alive())
        clear(
          detail,
          back,
          h('h1', null, `Job #${selectedId}`),
          errorCard(e.status === 404 ? `Job #${selectedId} was not found.` : `Could not load the job: ${e.message}`),
        );
      return;
    }
    if (!ctx.alive()) return;
    ctx.setTitle(`Job #${job.id}`);
    const retry =
      job.status === 'failed'
        ? h(
            'button',
            {
              type: 'button',
              class: 'btn primary',
              onclick: async (e) => {
                e.currentTarget.disabled = true;
                try {
                  const res = await api(`/api/jobs/${job.id}/retry`, { method: 'POST' });
                  toast(`Job queued for retry as #${res.new_job_id}`, 'success');
                  ctx.navigate(`jobs/${res.new_job_id}`);
                } catch (err) {
                  toast(`Retry failed: ${err.message}`, 'error');
                  e.currentTarget.disabled = false;
                }
              },
            },
            icon('refresh'),
            'Retry',
          )
        : null;
    const params = pretty(job.params);
    const result = pretty(job.result);
    clear(
      detail,
      back,
      h(
        'div',
        { class: 'row', style: 'margin:.4rem 0 1rem' },
        jobStatusIcon(job.status),
        h('h1', { style: 'margin:0;font-size:1.3rem' }, `Job #${job.id} — ${job.type}`),
        badge(job.status, jobTone(job.status)),
        h('span', { class: 'spacer' }),
        retry,
      ),
      h(
        'dl',
        { class: 'kv' },
        h('dt', null, 'Idea'),
        h('dd', null, job.idea || ''),
        h('dt', null, 'Status'),
        h('dd', null, job.status || ''),
        h('dt', null, 'Created'),
        h('dd', null, fmtTime(job.created_at)),
        job.started_at ? [h('dt', null, 'Started'), h('dd', null, fmtTime(job.started_at))] : null,
        job.completed_at ? [h('dt', null, 'Completed'), h('dd', null, fmtTime(job.completed_at))] : null,
      ),
      params && params !== '{}' ? [h('h3', null, 'Parameters'), h('pre', { class: 'codebox' }, params)] : null,
      result
        ? [h('h3', { style: 'color:var(--success)' }, 'Result'), h('pre', { class: 'codebox tone-success' }, result)]
        : null,
      job.error
        ? [h('h3', { class: 'error-heading' }, 'Error'), h('pre', { class: 'codebox tone-error' }, job.error)]
        : null,
    );
  }

  // Live: apply the event at once, then fetch the list again (debounced).
  let pending = null;
  const onJob = (e) => {
    const ev = e.detail;
    if (!['enqueued', 'running', 'done', 'failed'].includes(ev.event)) return;
    if (list && ev.event !== 'enqueued') {
      const j = list.find((x) => x.id === ev.job_id);
      if (j) {
        j.status = ev.event;
        renderList();
      }
    }
    clearTimeout(pending);
    pending = setTimeout(() => {
      loadList();
      if (ev.job_id === selectedId) loadDetail();
    }, 200);
  };
  const onOpen = () => loadList(); // catch up on what happened while disconnected
  ctx.events.addEventListener('job', onJob);
  ctx.events.addEventListener('open', onOpen);
  ctx.onCleanup(() => {
    ctx.events.removeEventListener('job', onJob);
    ctx.events.removeEventListener('open', onOpen);
    clearTimeout(pending);
  });
  await Promise.all([loadList(), loadDetail()]);
}
