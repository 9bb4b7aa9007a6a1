// Collaboration blocks on a draft page: comment threads with replies and sharing. They use the
// user session token (Team page), which is kept apart from the server token.

import { api, getSession, getUser, setSession, isMissingRoute, ApiError } from './api.js';
import { h, clear, errorCard, emptyState, spinner, toast, confirmDialog, relTime, fmtTime } from './dom.js';

let usersStatus = null; // { enabled, setup_available } once asked

/** The server's user accounts: whether they are on, and whether the first one can be made. */
export async function usersState() {
  if (usersStatus !== null) return usersStatus;
  try {
    usersStatus = await api('/api/users/status');
  } catch (e) {
    if (!isMissingRoute(e)) throw e;
    usersStatus = { enabled: false, setup_available: false };
  }
  return usersStatus;
}

/** Whether this server has user accounts (its users routes answer). */
export async function hasUsers() {
  return (await usersState()).enabled;
}

/** Forgets the answer, after the first administrator was created. */
export function forgetUsersState() {
  usersStatus = null;
}

/** Runs a session request; a refused session is forgotten and reported as such. */
export async function sessionApi(path, opts = {}) {
  try {
    return await api(path, { ...opts, session: true, quiet401: true });
  } catch (e) {
    if (e instanceof ApiError && e.status === 401 && getSession()) {
      setSession(null, null);
      throw new ApiError(401, 'Your user session has ended. Sign in again on the Team page.', null);
    }
    throw e;
  }
}

export async function collaboration(ctx, box, { entityType, entityId }) {
  let available;
  try {
    available = await hasUsers();
  } catch {
    available = false;
  }
  if (!available || !ctx.alive()) return;
  const user = getUser();
  if (!getSession() || !user) {
    clear(
      box,
      h(
        'section',
        { class: 'card', 'aria-labelledby': 'comments-h' },
        h('h2', { id: 'comments-h' }, 'Comments'),
        h(
          'p',
          { class: 'muted' },
          'Sign in with your user account on the ',
          h('a', { href: '#/team' }, 'Team page'),
          ' to read and write comments and to share this draft.',
        ),
      ),
    );
    return;
  }
  const comments = h('section', { class: 'card', 'aria-labelledby': 'comments-h' });
  const shares = h('section', { class: 'card', 'aria-labelledby': 'shares-h' });
  clear(box, comments, shares);
  renderComments();
  renderShares();

  async function renderComments() {
    const heading = h('h2', { id: 'comments-h' }, 'Comments');
    clear(comments, heading, spinner('Loading comments'));
    let list;
    try {
      list = (await sessionApi('/api/comments', { query: { entity: entityType, id: entityId } })).comments || [];
    } catch (e) {
      if (ctx.alive()) clear(comments, heading, errorCard(e.message));
      return;
    }
    if (!ctx.alive()) return;
    clear(
      comments,
      heading,
      list.length
        ? h(
            'div',
            null,
            list.map((c) => commentView(c, true)),
          )
        : emptyState('No comments yet.'),
      composer({ label: 'Add a comment', submitText: 'Comment', onSubmit: (text) => post(text) }),
    );
  }

  async function post(text, parentId) {
    const body = { entity_type: entityType, entity_id: entityId, content: text };
    if (parentId) body.parent_id = parentId;
    await sessionApi('/api/comments', { method: 'POST', body });
    await renderComments();
  }

  function commentView(c, topLevel) {
    const mine = c.user_id === user.id || user.role === 'admin';
    const bodyEl = h('p', { class: 'body' }, c.content);
    const tools = h('div', { class: 'row' });
    const el = h(
      'article',
      { class: 'comment', 'aria-label': `Comment by ${c.display_name || c.username || 'someone'}` },
      h(
        'div',
        { class: 'row' },
        h('span', { class: 'who' }, c.display_name || c.username || 'Someone'),
        h('span', { class: 'muted small', title: fmtTime(c.created_at) }, relTime(c.created_at)),
        c.updated_at && c.updated_at !== c.created_at ? h('span', { class: 'muted small' }, '(edited)') : null,
      ),
      bodyEl,
      tools,
    );
    if (topLevel) {
      tools.append(
        h(
          'button',
          {
            type: 'button',
            class: 'btn link small',
            onclick: () => {
              if (el.querySelector('form')) return;
              const f = composer({
                label: 'Reply',
                submitText: 'Reply',
                onSubmit: (text) => post(text, c.id),
                onCancel: () => f.remove(),
              });
              el.append(f);
              f.querySelector('textarea').focus();
            },
          },
          'Reply',
        ),
      );
    }
    if (mine) {
      tools.append(
        h(
          'button',
          {
            type: 'button',
            class: 'btn link small',
            onclick: () => {
              const f = composer({
                label: 'Edit comment',
                submitText: 'Save',
                initial: c.content,
                onSubmit: async (text) => {
                  await sessionApi(`/api/comments/${encodeURIComponent(c.id)}`, {
                    method: 'PUT',
                    body: { content: text },
                  });
                  await renderComments();
                },
                onCancel: () => f.replaceWith(bodyEl),
              });
              bodyEl.replaceWith(f);
              f.querySelector('textarea').focus();
            },
          },
          'Edit',
        ),
        h(
          'button',
          {
            type: 'button',
            class: 'btn link small',
            onclick: async () => {
              if (
                !(await confirmDialog({
                  title: 'Delete this comment?',
                  message: topLevel ? 'Its replies are deleted with it.' : '',
                  confirmLabel: 'Delete',
                  danger: true,
                }))
              )
                return;
              try {
                await sessionApi(`/api/comments/${encodeURIComponent(c.id)}`, { method: 'DELETE' });
                await renderComments();
              } catch (e) {
                toast(e.message, 'error');
              }
            },
          },
          'Delete',
        ),
      );
    }
    if (topLevel && Array.isArray(c.replies) && c.replies.length)
      el.append(
        h(
          'div',
          { class: 'replies' },
          c.replies.map((r) => commentView(r, false)),
        ),
      );
    return el;
  }

  async function renderShares() {
    const heading = h('h2', { id: 'shares-h' }, 'Sharing');
    clear(shares, heading, spinner('Loading shares'));
    let list;
    let users = [];
    let groups = [];
    try {
      [list, users, groups] = await Promise.all([
        sessionApi('/api/shares', { query: { entity: entityType, id: entityId } }).then((r) => r.shares || []),
        sessionApi('/api/users')
          .then((r) => r.users || [])
          .catch(() => []),
        sessionApi('/api/groups')
          .then((r) => r.groups || [])
          .catch(() => []),
      ]);
    } catch (e) {
      if (ctx.alive()) clear(shares, heading, errorCard(e.message));
      return;
    }
    if (!ctx.alive()) return;
    const rows = list.length
      ? h(
          'ul',
          { class: 'list' },
          list.map((s) =>
            h(
              'li',
              null,
              h(
                'div',
                { class: 'item' },
                h(
                  'div',
                  { class: 'grow' },
                  h('div', { class: 'title' }, s.shared_with_username || s.shared_with_group_name || 'Unknown'),
                  h(
                    'div',
                    { class: 'sub' },
                    h('span', null, s.shared_with_group ? 'group' : 'user'),
                    h('span', null, `can ${s.permission}`),
                    h('span', null, `by ${s.shared_by_username || '?'}`),
                  ),
                ),
                h(
                  'button',
                  {
                    type: 'button',
                    class: 'btn small danger',
                    onclick: async () => {
                      try {
                        await sessionApi(`/api/shares/${encodeURIComponent(s.id)}`, { method: 'DELETE' });
                        toast('Share removed', 'success');
                        renderShares();
                      } catch (e) {
                        toast(e.message, 'error');
                      }
                    },
                  },
                  'Remove',
                ),
              ),
            ),
          ),
        )
      : emptyState('Not shared with anyone.');
    if (user.role === 'viewer') {
      clear(shares, heading, rows, h('p', { class: 'muted small' }, 'Viewers cannot share.'));
      return;
    }
    const target = h(
      'select',
      { id: 'share-target', required: true },
      h('option', { value: '' }, 'Choose a person or group'),
      users.length
        ? h(
            'optgroup',
            { label: 'People' },
            users
              .filter((u) => u.id !== user.id)
              .map((u) => h('option', { value: `user:${u.id}` }, `${u.display_name || u.username} (${u.username})`)),
          )
        : null,
      groups.length
        ? h(
            'optgroup',
            { label: 'Groups' },
            groups.map((g) => h('option', { value: `group:${g.id}` }, g.name)),
          )
        : null,
    );
    const perm = h(
      'select',
      { id: 'share-perm' },
      ['view', 'comment', 'edit'].map((p) => h('option', { value: p }, `Can ${p}`)),
    );
    const form = h(
      'form',
      { class: 'row', 'aria-label': 'Share this draft' },
      h('label', { for: 'share-target', class: 'sr-only' }, 'Share with'),
      target,
      h('label', { for: 'share-perm', class: 'sr-only' }, 'Permission'),
      perm,
      h('button', { type: 'submit', class: 'btn primary' }, 'Share'),
    );
    form.addEventListener('submit', async (e) => {
      e.preventDefault();
      const [kind, id] = target.value.split(':');
      if (!id) return;
      const body = { entity_type: entityType, entity_id: entityId, permission: perm.value };
      body[kind === 'group' ? 'shared_with_group' : 'shared_with_user'] = id;
      try {
        await sessionApi('/api/shares', { method: 'POST', body });
        toast('Shared', 'success');
        renderShares();
      } catch (err) {
        toast(`Could not share: ${err.message}`, 'error');
      }
    });
    clear(shares, heading, rows, h('h3', null, 'Share with'), form);
  }
}

function composer({ label, submitText, onSubmit, onCancel, initial = '' }) {
  const id = `c-${Math.random().toString(36).slice(2)}`;
  const area = h('textarea', { id, rows: '3', required: true });
  area.value = initial;
  const error = h('p', { class: 'form-error', role: 'alert' });
  const submit = h('button', { type: 'submit', class: 'btn primary small' }, submitText);
  const form = h(
    'form',
    { class: 'stack', style: 'margin-top:.75rem' },
    h('label', { for: id }, label),
    area,
    error,
    h(
      'div',
      { class: 'row end' },
      onCancel ? h('button', { type: 'button', class: 'btn small', onclick: onCancel }, 'Cancel') : null,
      submit,
    ),
  );
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    const text = area.value.trim();
    if (!text) {
      error.textContent = 'Write something first';
      return;
    }
    submit.disabled = true;
    try {
      await onSubmit(text);
      area.value = '';
    } catch (err) {
      error.textContent = err.message;
    } finally {
      submit.disabled = false;
    }
  });
  return form;
}
