// Small DOM helpers. Text always goes in as text nodes, so nothing a server or a user wrote is
// ever parsed as HTML; the only HTML the dashboard inserts is sanitised Markdown (markdown.js).

/**
 * h('div', {class: 'x', onclick: fn, 'aria-label': 'y'}, 'text', child, [more])
 * Attribute values false/null/undefined are left out; true sets an empty attribute.
 */
export function h(tag, attrs, ...children) {
  const el = document.createElement(tag);
  if (attrs) {
    for (const [k, v] of Object.entries(attrs)) {
      if (v === false || v === null || v === undefined) continue;
      if (k.startsWith('on') && typeof v === 'function') el.addEventListener(k.slice(2), v);
      else if (k === 'class') el.className = v;
      else if (k === 'text') el.textContent = v;
      else if (k === 'value' && 'value' in el) el.value = v;
      else if (
        k === 'checked' ||
        k === 'disabled' ||
        k === 'selected' ||
        k === 'hidden' ||
        k === 'multiple' ||
        k === 'required'
      )
        el[k] = Boolean(v);
      else el.setAttribute(k, v === true ? '' : String(v));
    }
  }
  append(el, children);
  return el;
}

function append(el, children) {
  for (const c of children) {
    if (c === null || c === undefined || c === false) continue;
    if (Array.isArray(c)) append(el, c);
    else if (c instanceof Node) el.append(c);
    else el.append(document.createTextNode(String(c)));
  }
}

export function clear(el, ...children) {
  el.replaceChildren();
  append(el, children);
  return el;
}

const ICONS = {
  star: 'M12 3l2.7 5.6 6.1.9-4.4 4.3 1 6.1L12 17l-5.4 2.9 1-6.1-4.4-4.3 6.1-.9z',
  media: 'M4 5h16v14H4zM10 9v6l5-3z',
  refresh: 'M20 12a8 8 0 1 1-2.3-5.7M20 4v5h-5',
  plus: 'M12 5v14M5 12h14',
  trash: 'M4 7h16M9 7V4h6v3M6 7l1 13h10l1-13',
  back: 'M15 5l-7 7 7 7',
  clock: 'M12 3a9 9 0 1 0 0 18 9 9 0 0 0 0-18zM12 7v5l3 3',
  check: 'M4 12l5 5L20 6',
  error: 'M12 3a9 9 0 1 0 0 18 9 9 0 0 0 0-18zM12 7v6M12 16v1',
  upload: 'M12 16V4M7 9l5-5 5 5M4 20h16',
  download: 'M12 4v12M7 11l5 5 5-5M4 20h16',
  link: 'M10 14a4 4 0 0 0 5.7 0l3-3a4 4 0 0 0-5.7-5.7l-1 1M14 10a4 4 0 0 0-5.7 0l-3 3a4 4 0 0 0 5.7 5.7l1-1',
  edit: 'M4 20h4L19 9l-4-4L4 16zM14 6l4 4',
  mic: 'M12 3a3 3 0 0 0-3 3v6a3 3 0 0 0 6 0V6a3 3 0 0 0-3-3zM5 11a7 7 0 0 0 14 0M12 18v3',
};

export function icon(name, label) {
  const ns = 'http://www.w3.org/2000/svg';
  const svg = document.createElementNS(ns, 'svg');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('class', `ico ico-${name}`);
  if (label) {
    svg.setAttribute('role', 'img');
    svg.setAttribute('aria-label', label);
  } else svg.setAttribute('aria-hidden', 'true');
  const p = document.createElementNS(ns, 'path');
  p.setAttribute('d', ICONS[name] || '');
  svg.append(p);
  return svg;
}

/** Colour role of a draft status (approved, rejected, review; anything else muted). */
export function draftTone(status) {
  const s = String(status || '').toLowerCase();
  return s === 'approved' ? 'success' : s === 'rejected' ? 'error' : s === 'review' ? 'warning' : 'muted';
}

/** Colour role of a job status. */
export function jobTone(status) {
  return { done: 'success', failed: 'error', running: 'accent', queued: 'warning' }[status] || 'muted';
}

export function badge(text, tone) {
  return h('span', { class: `badge tone-${tone}` }, text);
}

export function spinner(label = 'Loading') {
  return h('span', { class: 'spinner', role: 'progressbar', 'aria-label': label });
}

export function errorCard(message) {
  return h('div', { class: 'card error-card', role: 'alert' }, icon('error'), h('span', null, message));
}

export function emptyState(message) {
  return h('p', { class: 'empty' }, message);
}

let toastHost;
export function toast(message, tone = 'info', ms = 4000) {
  toastHost ||= document.getElementById('toasts');
  const el = h('div', { class: `toast tone-${tone}` }, message);
  toastHost.append(el);
  setTimeout(() => el.remove(), ms);
}

/** A modal yes/no question; resolves true when confirmed. */
export function confirmDialog({ title, message, confirmLabel = 'OK', danger = false }) {
  const dlg = document.getElementById('confirm');
  dlg.querySelector('#confirm-title').textContent = title;
  dlg.querySelector('#confirm-message').textContent = message || '';
  const ok = dlg.querySelector('#confirm-ok');
  ok.textContent = confirmLabel;
  ok.classList.toggle('danger', danger);
  dlg.returnValue = '';
  return new Promise((resolve) => {
    dlg.addEventListener('close', () => resolve(dlg.returnValue === 'ok'), { once: true });
    dlg.showModal();
    dlg.querySelector('button[value="cancel"]').focus();
  });
}

/** Job timestamps are UTC "YYYY-MM-DD HH:MM:SS"; user-store ones are ISO with Z. */
export function parseTime(t) {
  if (!t) return null;
  const s = /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/.test(t) ? `${t.replace(' ', 'T')}Z` : t;
  const d = new Date(s);
  return Number.isNaN(d.getTime()) ? null : d;
}

export function fmtTime(t) {
  const d = parseTime(t);
  return d ? d.toLocaleString(undefined, { dateStyle: 'medium', timeStyle: 'short' }) : t || '';
}

export function relTime(t) {
  const d = parseTime(t);
  if (!d) return t || '';
  const s = Math.round((Date.now() - d.getTime()) / 1000);
  if (s < 45) return 'just now';
  if (s < 3600) return `${Math.round(s / 60)} min ago`;
  if (s < 86400) return `${Math.round(s / 3600)} h ago`;
  return d.toLocaleDateString();
}

export function humanSize(n) {
  if (n < 1024) return `${n} B`;
  if (n < 1048576) return `${(n / 1024).toFixed(1)} KB`;
  if (n < 1073741824) return `${(n / 1048576).toFixed(1)} MB`;
  return `${(n / 1073741824).toFixed(1)} GB`;
}

/**
 * The draft's "## Scorecard" section as [label, shown value, number or null] rows: every bold
 * label followed by a value. Only a plain number counts as a score; placeholders such as
 * "[0-10]" give null (not scored yet).
 */
export function parseScorecard(content) {
  const text = String(content || '');
  const start = text.indexOf('## Scorecard');
  if (start < 0) return [];
  let section = text.slice(start);
  const next = section.indexOf('\n## ', 1);
  if (next >= 0) section = section.slice(0, next);
  const rows = new Map();
  for (const m of section.matchAll(/\*\*([^*]+)\*\*\s*(.+)$/gm)) {
    const key = m[1].trim().replace(/:$/, '');
    const value = m[2].trim();
    rows.set(key, [key, value, /^\d+(\.\d+)?$/.test(value) ? Number(value) : null]);
  }
  return [...rows.values()];
}

export function scoreBar(value, label) {
  const pct = Math.max(0, Math.min(1, value / 10)) * 100;
  return h(
    'span',
    {
      class: 'scorebar',
      role: 'meter',
      'aria-valuemin': '0',
      'aria-valuemax': '10',
      'aria-valuenow': String(value),
      'aria-label': label,
    },
    h('span', { class: 'scorebar-fill', style: `width:${pct}%` }),
  );
}

export function stem(filename) {
  return String(filename || '').replace(/\.md$/, '');
}

export function onKey(el, key, fn) {
  el.addEventListener('keydown', (e) => {
    if (e.key === key) fn(e);
  });
}
