// List rows and helpers shared by several pages.

import { h, badge, draftTone, jobTone, icon, relTime, stem } from './dom.js';

export function draftHref(section, filename) {
  return `#/${section}/${encodeURIComponent(filename)}`;
}

/** Newest date first; drafts without a date last; ties by title. */
export function newestFirst(list) {
  return [...list].sort(
    (a, b) =>
      String(b.date || '').localeCompare(String(a.date || '')) || String(a.title).localeCompare(String(b.title)),
  );
}

export function draftItem(d, section = 'drafts', current = false) {
  const tags = Array.isArray(d.tags) ? d.tags : [];
  return h(
    'a',
    { class: 'item', href: draftHref(section, d.filename), 'aria-current': current ? 'true' : false },
    h(
      'div',
      { class: 'grow' },
      h('div', { class: 'title' }, d.title || 'Untitled'),
      h(
        'div',
        { class: 'sub' },
        badge(d.status || 'Draft', draftTone(d.status)),
        d.date ? h('span', null, d.date) : null,
        d.is_scored ? h('span', { class: 'count' }, icon('star'), 'Scored') : null,
        d.has_media
          ? h('span', { class: 'count' }, icon('media'), `${d.media_count} file${d.media_count === 1 ? '' : 's'}`)
          : null,
        d.is_uncertain ? badge('Uncertain', 'error') : null,
        tags.slice(0, 4).map((t) => h('span', { class: 'tag' }, t)),
      ),
    ),
  );
}

export function jobStatusIcon(status) {
  if (status === 'running') return h('span', { class: 'spinner', 'aria-hidden': 'true' });
  const name = { done: 'check', failed: 'error', queued: 'clock' }[status] || 'clock';
  return h('span', { class: `job-icon tone-${jobTone(status)}` }, icon(name));
}

export function jobItem(j, current = false) {
  return h(
    'a',
    { class: 'item', href: `#/jobs/${j.id}`, 'aria-current': current ? 'true' : false },
    jobStatusIcon(j.status),
    h(
      'div',
      { class: 'grow' },
      h('div', { class: 'title mono-text' }, `#${j.id} ${j.type}`),
      h(
        'div',
        { class: 'sub' },
        h('span', null, j.idea || ''),
        j.created_at ? h('span', null, relTime(j.created_at)) : null,
      ),
    ),
    badge(j.status || '?', jobTone(j.status)),
  );
}

export { stem };

/** Sets the "**Tags:**" line of a draft's text (adds one after the status line when missing). */
export function withTags(content, tags) {
  const line = `**Tags:** ${tags}`;
  if (/^\*\*Tags:\*\*.*$/m.test(content)) {
    // the last tags line is the one that counts
    const all = [...content.matchAll(/^\*\*Tags:\*\*.*$/gm)];
    const m = all[all.length - 1];
    return content.slice(0, m.index) + line + content.slice(m.index + m[0].length);
  }
  const status = content.match(/^\*\*Status:\*\*.*$/m);
  if (status)
    return `${content.slice(0, status.index + status[0].length)}\n${line}${content.slice(status.index + status[0].length)}`;
  return `${line}\n${content}`;
}

/**
 * The server's template may have no place for tags: when tags were given and the new draft shows
 * none, they are written into its tags line; optional content is appended as notes.
 */
export async function fillDraft(api, filename, { tags = '', content = '' }) {
  if (!tags.trim() && !content.trim()) return;
  let draft;
  try {
    draft = await api(`/api/drafts/${encodeURIComponent(filename)}`); // one draft, not the listing
  } catch {
    const list = await api('/api/drafts');
    draft = list.find((d) => d.filename === filename);
  }
  if (!draft) return;
  let text = draft.content;
  if (tags.trim() && !(draft.tags || []).length) text = withTags(text, tags.trim());
  if (content.trim()) text = `${text.replace(/\n*$/, '\n')}\n## Notes\n\n${content.trim()}\n`;
  if (text !== draft.content) await api('/api/drafts/save', { method: 'POST', body: { filename, content: text } });
}

/** Creates a draft from title, tags and optional notes; answers its file name. */
export async function createDraft(api, { title, tags = '', content = '' }) {
  const res = await api('/api/drafts/new', { method: 'POST', body: { title, tags } });
  await fillDraft(api, res.filename, { tags, content });
  return res.filename;
}
