// Share target: a phone's share sheet opens the dashboard at ./?title=…&text=…&url=… (the
// manifest's share_target). The shared fields move into the capture page's address, where the
// capture form picks them up: a link goes to the link form, text to a new draft.

const FIELDS = ['title', 'text', 'url'];

/** Moves shared fields from the address's query to #/capture?…; true when there were any. */
export function adoptSharedItem() {
  const url = new URL(location.href);
  if (!FIELDS.some((f) => url.searchParams.has(f))) return false;
  const shared = new URLSearchParams();
  for (const f of FIELDS) {
    const v = url.searchParams.get(f);
    if (v !== null && v.trim()) shared.set(f, v.trim());
    url.searchParams.delete(f);
  }
  const qs = shared.toString();
  history.replaceState(history.state, '', `${url.pathname}${url.search}#/capture${qs ? `?${qs}` : ''}`);
  return true;
}

const LINK = /https?:\/\/[^\s<>"]+/g;

/**
 * What a shared item becomes: { kind: 'link', url, title } when it carries a link (in `url`, or
 * as the only link in `text`, as some share sheets send it), else { kind: 'draft', title, notes },
 * or null when nothing was shared.
 */
export function sharedCapture(query) {
  const title = (query.get('title') || '').trim();
  const text = (query.get('text') || '').trim();
  let link = (query.get('url') || '').trim();
  if (!link) {
    const links = text.match(LINK) || [];
    if (links.length === 1) link = links[0];
  }
  if (link) {
    const rest = text.replace(link, '').trim();
    return { kind: 'link', url: link, title: title || rest.split('\n')[0].trim() };
  }
  if (!title && !text) return null;
  if (title) return { kind: 'draft', title, notes: text };
  const [first, ...others] = text.split('\n');
  return { kind: 'draft', title: first.trim().slice(0, 120), notes: others.join('\n').trim() };
}
