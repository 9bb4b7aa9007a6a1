// Devices: this server's sync identity and status, a pairing PIN with its expiry and link,
// servers found on the local network, paired devices (revocable) and sync peers, unresolved
// conflicts side by side with their three resolutions, and the dead-letter queue.

import { api, getToken, isMissingRoute } from '../api.js';
import { h, clear, badge, errorCard, emptyState, spinner, toast, confirmDialog, icon, relTime } from '../dom.js';

const STATUS_TONE = { idle: 'success', syncing: 'accent', error: 'error', offline: 'warning' };

function card(id, title, ...children) {
  return h('section', { class: 'card', 'aria-labelledby': id }, h('h2', { id }, title), ...children);
}

/** What a card shows when its route failed: a route this server does not have is a notice. */
function unavailable(e, what) {
  return isMissingRoute(e)
    ? h('p', { class: 'muted' }, `${what} is not available on this server.`)
    : errorCard(`Could not load ${what.toLowerCase()}: ${e.message}`);
}

/** Runs a card's loader; on failure every box given shows why. */
async function load(boxes, what, fn) {
  try {
    await fn();
  } catch (e) {
    for (const box of [boxes].flat()) clear(box, unavailable(e, what));
  }
}

/** A button that stays disabled while its action runs. */
function action(label, fn, { primary = false, danger = false, iconName = null } = {}) {
  return h(
    'button',
    {
      type: 'button',
      class: `btn small${primary ? ' primary' : ''}${danger ? ' danger' : ''}`,
      onclick: async (e) => {
        const btn = e.currentTarget;
        btn.disabled = true;
        try {
          await fn();
        } finally {
          if (btn.isConnected) btn.disabled = false;
        }
      },
    },
    iconName ? icon(iconName) : null,
    label,
  );
}

export default async function devices(ctx) {
  ctx.setTitle('Devices');
  const identity = h('div', null, spinner('Loading sync status'));
  const pairing = h('div', null);
  const found = h('div', null, h('p', { class: 'muted' }, 'Search the local network for other Zephrahold servers.'));
  const paired = h('div', null, spinner('Loading paired devices'));
  const peers = h('div', null, spinner('Loading sync peers'));
  const conflicts = h('div', null, spinner('Loading conflicts'));
  const dlq = h('div', null, spinner('Loading the dead-letter queue'));

  ctx.main.append(
    h(
      'div',
      { class: 'page-head' },
      h('h1', null, 'Devices'),
      h(
        'div',
        { class: 'actions' },
        action('Refresh', () => refresh(), { iconName: 'refresh' }),
      ),
    ),
    h('div', { class: 'grid2' }, card('server-h', 'This server', identity), card('pair-h', 'Pair a device', pairing)),
    h('div', { class: 'grid2' }, card('paired-h', 'Paired devices', paired), card('peers-h', 'Sync peers', peers)),
    card(
      'found-h',
      'Servers on this network',
      h(
        'div',
        { class: 'row' },
        action('Search', () => discover(), { primary: true }),
      ),
      found,
    ),
    card('conflicts-h', 'Conflicts', conflicts),
    card('dlq-h', 'Dead-letter queue', dlq),
  );

  // Pairing PIN with a live countdown; the link is what the other device opens.
  let countdown = null;
  ctx.onCleanup(() => clearInterval(countdown));
  let address = null;
  async function showPin() {
    address ||= await api('/api/pairing/info').catch(() => ({ host: location.hostname, port: location.port }));
    const res = await api('/api/sync/pin');
    const expires = Date.now() + res.expires_in_seconds * 1000;
    const left = h('span', { class: 'pin-expiry' });
    const link = `zephrahold://${address.host}:${address.port}?pin=${res.pin}`;
    const tick = () => {
      const s = Math.max(0, Math.round((expires - Date.now()) / 1000));
      if (s === 0) {
        clearInterval(countdown);
        clear(pairing, h('p', { class: 'notice' }, 'This PIN has expired.'), pinButton('New PIN'));
        return;
      }
      left.textContent = `Expires in ${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
    };
    clearInterval(countdown);
    clear(
      pairing,
      h('p', { class: 'pin', 'aria-label': 'Pairing PIN' }, res.pin),
      h('p', { class: 'muted' }, left),
      h('p', null, 'Pairing link: ', h('code', { class: 'pairing-link mono-text' }, link)),
      h(
        'p',
        { class: 'hint' },
        'Enter the PIN on the other device, or open the link there. The PIN pairs one device and is revoked after five wrong attempts.',
      ),
      h('div', { class: 'row' }, pinButton('New PIN')),
    );
    tick();
    countdown = setInterval(tick, 1000);
  }
  function pinButton(label) {
    return action(label, () => showPin().catch((e) => toast(`Could not make a PIN: ${e.message}`, 'error')), {
      primary: true,
    });
  }
  clear(
    pairing,
    h('p', { class: 'muted' }, 'Show a six-digit PIN another device can pair with.'),
    pinButton('Show pairing PIN'),
  );

  async function discover() {
    clear(found, spinner('Searching the network'));
    try {
      const res = await api('/api/sync/discover');
      if (!ctx.alive()) return;
      const list = res.discovered || [];
      clear(
        found,
        list.length
          ? h(
              'ul',
              { class: 'list' },
              list.map((s) =>
                h(
                  'li',
                  { class: 'item' },
                  h(
                    'div',
                    { class: 'grow' },
                    h('div', { class: 'title' }, s.name),
                    h(
                      'div',
                      { class: 'sub' },
                      h('span', { class: 'mono-text' }, `${s.host}:${s.port}`),
                      s.info ? badge(`v${s.info.version || '?'}`, 'success') : badge('No answer', 'muted'),
                    ),
                  ),
                ),
              ),
            )
          : emptyState('No servers found on this network.'),
      );
    } catch (e) {
      if (ctx.alive()) clear(found, errorCard(`Could not search the network: ${e.message}`));
    }
  }

  async function loadStatus() {
    const s = await api('/api/sync/status');
    if (!ctx.alive()) return;
    const dead = s.dead_letter_queue || {};
    clear(
      identity,
      h(
        'dl',
        { class: 'kv' },
        h('dt', null, 'Name'),
        h('dd', { class: 'device-name' }, s.device_name || ''),
        h('dt', null, 'Device ID'),
        h('dd', { class: 'mono-text device-id' }, s.device_id || ''),
        h('dt', null, 'Sync'),
        h(
          'dd',
          null,
          badge(s.status || '?', STATUS_TONE[s.status] || 'muted'),
          ' ',
          s.is_online ? badge('Online', 'success') : badge('Not connected', 'muted'),
          h('div', { class: 'sync-message' }, s.message || ''),
        ),
        h('dt', null, 'Ledger'),
        h('dd', null, `${s.max_seq ?? 0} entries`),
        h('dt', null, 'Waiting'),
        h(
          'dd',
          null,
          `${s.offline_queue ?? 0} capture(s), ${s.offline_drafts ?? 0} offline draft(s), ${dead.total ?? 0} dead letter(s), ${s.unresolved_conflicts ?? 0} conflict(s)`,
        ),
      ),
    );
    const list = s.peers || [];
    clear(
      peers,
      list.length
        ? h(
            'ul',
            { class: 'list' },
            list.map((p) =>
              h(
                'li',
                { class: 'item' },
                h(
                  'div',
                  { class: 'grow' },
                  h('div', { class: 'title' }, p.device_name || p.device_id),
                  h(
                    'div',
                    { class: 'sub' },
                    h('span', { class: 'mono-text' }, `${p.host}:${p.port}`),
                    h('span', null, p.platform || ''),
                    h('span', null, lastSync(p.last_sync)),
                  ),
                ),
                p.active ? badge('Active', 'success') : badge('Inactive', 'muted'),
              ),
            ),
          )
        : emptyState('No sync peers yet.'),
    );
  }

  async function loadPaired() {
    const res = await api('/api/sync/peers');
    if (!ctx.alive()) return;
    const list = res.peers || [];
    clear(
      paired,
      list.length
        ? h(
            'ul',
            { class: 'list' },
            list.map((p) =>
              h(
                'li',
                { class: 'item' },
                h(
                  'div',
                  { class: 'grow' },
                  h('div', { class: 'title' }, p.device_name || '(unnamed device)'),
                  h(
                    'div',
                    { class: 'sub' },
                    h('span', { class: 'mono-text' }, p.host || ''),
                    h('span', null, lastSync(p.last_sync)),
                  ),
                ),
                action(
                  'Revoke',
                  async () => {
                    const ok = await confirmDialog({
                      title: `Revoke ${p.device_name || 'this device'}?`,
                      message: 'Its token stops working at once. It can pair again with a new PIN.',
                      confirmLabel: 'Revoke',
                      danger: true,
                    });
                    if (!ok) return;
                    try {
                      await api('/api/sync/peers/revoke', { method: 'POST', body: { device_id: p.device_id } });
                      toast(`${p.device_name || 'The device'} was revoked`, 'success');
                      await loadPaired();
                    } catch (e) {
                      toast(`Revoke failed: ${e.message}`, 'error');
                    }
                  },
                  { danger: true },
                ),
              ),
            ),
          )
        : emptyState('No devices have paired with this server.'),
    );
  }

  async function loadConflicts() {
    const res = await api('/api/sync/conflicts');
    if (!ctx.alive()) return;
    const list = res.conflicts || [];
    if (!list.length) {
      clear(conflicts, emptyState('No unresolved conflicts.'));
      return;
    }
    const rows = await Promise.all(list.map((c) => conflictRow(c)));
    if (ctx.alive()) clear(conflicts, h('ul', { class: 'list conflicts' }, rows));
  }

  async function conflictRow(c) {
    const draftSide = c.local_text || { device_id: c.local_device, timestamp: c.local_timestamp };
    const copySide = c.remote_text || { device_id: c.remote_device, timestamp: c.remote_timestamp };
    const [local, remote] = await Promise.all([
      fileText(`DRAFTS/${c.entity_id}`),
      fileText(c.conflict_file ? `DRAFTS/${c.conflict_file}` : null),
    ]);
    const merged = h('textarea', { class: 'merge-text', rows: 8, 'aria-label': `Merged text of ${c.entity_id}` });
    merged.value = local ?? '';
    const mergeBox = h(
      'div',
      { class: 'merge', hidden: true },
      merged,
      h(
        'div',
        { class: 'row end' },
        action('Save merged', () => resolve(c, 'merged', merged.value), { primary: true }),
      ),
    );
    return h(
      'li',
      { class: 'conflict', 'data-conflict': String(c.id) },
      h(
        'div',
        { class: 'row' },
        h('strong', { class: 'grow' }, c.entity_id),
        h('span', { class: 'muted' }, `${c.remote_device || ''} · ${relTime(c.created_at)}`),
      ),
      h(
        'div',
        { class: 'sides' },
        side(`From ${origin(draftSide)}`, draftSide.timestamp, local),
        side(`From ${origin(copySide)}`, copySide.timestamp, remote),
      ),
      h(
        'div',
        { class: 'row' },
        // "local" keeps the text the draft holds, "remote" takes the copy's: named by where each
        // text comes from, since after a conflict the later edit sits in the draft everywhere.
        action(keepLabel(draftSide), () => resolve(c, 'local')),
        action(keepLabel(copySide), () => resolve(c, 'remote')),
        action('Merge…', () => {
          mergeBox.hidden = !mergeBox.hidden;
          if (!mergeBox.hidden) merged.focus();
        }),
      ),
      mergeBox,
    );
  }

  async function resolve(c, resolution, mergedContent) {
    try {
      const body = { conflict_id: c.id, resolution };
      if (mergedContent !== undefined) body.merged_content = mergedContent;
      await api('/api/sync/conflicts/resolve', { method: 'POST', body });
      toast(`Conflict on ${c.entity_id} resolved`, 'success');
      await Promise.all([loadConflicts(), load([identity, peers], 'Sync status', loadStatus)]);
    } catch (e) {
      toast(`Could not resolve: ${e.message}`, 'error');
    }
  }

  async function loadDlq() {
    const res = await api('/api/sync/dlq');
    if (!ctx.alive()) return;
    const counts = res.counts || {};
    const list = res.permanent_failures || [];
    clear(
      dlq,
      h(
        'p',
        { class: 'dlq-counts muted' },
        `${counts.pending ?? 0} pending, ${counts.retrying ?? 0} retrying, ${counts.permanent_failure ?? 0} failed for good`,
      ),
      list.length
        ? h(
            'ul',
            { class: 'list' },
            list.map((d) =>
              h(
                'li',
                { class: 'item', 'data-dlq': String(d.id) },
                h(
                  'div',
                  { class: 'grow' },
                  h('div', { class: 'title' }, `${d.action} ${d.entity_type}:${d.entity_id}`),
                  h(
                    'div',
                    { class: 'sub' },
                    h('span', { class: 'tone-error' }, d.error || ''),
                    h('span', null, `${d.retry_count} attempts`),
                    h('span', null, relTime(d.created_at)),
                  ),
                ),
                action('Retry', () => dlqAction(d, 'retry', 'queued for retry'), { iconName: 'refresh' }),
                action('Dismiss', () => dlqAction(d, 'dismiss', 'dismissed'), { danger: true }),
              ),
            ),
          )
        : emptyState('Nothing failed for good.'),
    );
  }

  async function dlqAction(d, what, done) {
    try {
      await api(`/api/sync/dlq/${what}`, { method: 'POST', body: { id: d.id } });
      toast(`Entry ${d.id} ${done}`, 'success');
      await loadDlq();
    } catch (e) {
      toast(`Could not ${what} entry ${d.id}: ${e.message}`, 'error');
    }
  }

  async function refresh() {
    await Promise.all([
      // The sync peers come with the status report.
      load([identity, peers], 'Sync status', loadStatus),
      load(paired, 'The list of paired devices', loadPaired),
      load(conflicts, 'The conflict list', loadConflicts),
      load(dlq, 'The dead-letter queue', loadDlq),
    ]);
  }
  await refresh();
}

function lastSync(t) {
  return t && !String(t).startsWith('1970-') ? `Last sync ${relTime(t)}` : 'Never synced';
}

/** A draft's text through the sync file route; null when it cannot be read. */
async function fileText(path) {
  if (!path) return null;
  try {
    const res = await fetch(`/api/sync/file?path=${encodeURIComponent(path)}`, {
      headers: { Authorization: `Bearer ${getToken()}` },
      cache: 'no-store',
    });
    return res.ok ? await res.text() : null;
  } catch {
    return null;
  }
}

// The device a conflict's text comes from, by name when known.
function origin(sideInfo) {
  return sideInfo.device_name || sideInfo.device_id || 'another device';
}

// "Keep the text from {device}, {time}" with the time to the second.
function keepLabel(sideInfo) {
  const d = sideInfo.timestamp ? new Date(sideInfo.timestamp) : null;
  const time =
    d && !Number.isNaN(d.getTime())
      ? d.toLocaleString(undefined, { dateStyle: 'medium', timeStyle: 'medium' })
      : sideInfo.timestamp || '';
  return `Keep the text from ${origin(sideInfo)}, ${time}`;
}

function side(label, timestamp, text) {
  return h(
    'div',
    { class: 'side' },
    h(
      'div',
      { class: 'sub' },
      h('strong', null, label),
      timestamp ? h('span', { class: 'muted' }, ` ${relTime(timestamp)}`) : null,
    ),
    text === null ? h('p', { class: 'muted' }, 'Not available') : h('pre', { class: 'codebox' }, text),
  );
}
