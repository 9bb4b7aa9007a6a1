// Team: sign in with a user account (a session separate from the server token), the activity
// feed, drafts shared with me, and the people on this server (admins can add accounts).

import { api, getSession, getUser, setSession } from '../api.js';
import { h, clear, errorCard, emptyState, spinner, toast, relTime, fmtTime, badge } from '../dom.js';
import { usersState, forgetUsersState, sessionApi } from '../collab.js';
import { draftHref } from '../shared.js';

export default async function team(ctx) {
  ctx.setTitle('Team');
  const body = h('div', null, spinner());
  ctx.main.append(h('div', { class: 'page-head' }, h('h1', null, 'Team')), body);
  let state;
  try {
    state = await usersState();
  } catch (e) {
    clear(body, errorCard(`Could not reach the server: ${e.message}`));
    return;
  }
  if (!ctx.alive()) return;
  if (!state.enabled) {
    clear(
      body,
      state.setup_available
        ? setupForm(ctx)
        : h('div', { class: 'card' }, emptyState('User accounts are not enabled on this server.')),
    );
    return;
  }
  if (!getSession() || !getUser()) {
    clear(body, loginForm(ctx));
    return;
  }
  render(ctx, body);
}

/** No account exists yet: the holder of the server token creates the administrator "admin". */
function setupForm(ctx) {
  const pass = h('input', {
    id: 'setup-pass',
    type: 'password',
    autocomplete: 'new-password',
    required: true,
    'aria-describedby': 'setup-pass-hint',
  });
  const again = h('input', { id: 'setup-again', type: 'password', autocomplete: 'new-password', required: true });
  const error = h('p', { class: 'form-error', role: 'alert' });
  const form = h(
    'form',
    { class: 'card', style: 'max-width:440px', 'aria-labelledby': 'setup-h' },
    h('h2', { id: 'setup-h' }, 'Create the first administrator'),
    h(
      'p',
      { class: 'muted small' },
      'This server has no user accounts yet. Choose the password of the administrator account "admin"; it can then add the other people.',
    ),
    h(
      'div',
      { class: 'field' },
      h('label', { for: 'setup-pass' }, 'Password'),
      pass,
      h('span', { class: 'hint', id: 'setup-pass-hint' }, 'At least 8 characters.'),
    ),
    h('div', { class: 'field' }, h('label', { for: 'setup-again' }, 'Password again'), again),
    error,
    h('div', { class: 'row end' }, h('button', { type: 'submit', class: 'btn primary' }, 'Create administrator')),
  );
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    error.textContent = '';
    if (pass.value !== again.value) {
      error.textContent = 'The two passwords differ.';
      again.select();
      return;
    }
    try {
      await api('/api/users/setup', { method: 'POST', body: { password: pass.value } });
      forgetUsersState();
      const res = await api('/api/auth/login', {
        method: 'POST',
        body: { username: 'admin', password: pass.value },
        quiet401: true,
      });
      setSession(res.token, res.user);
      toast('Administrator created; signed in as admin', 'success');
      ctx.navigate('team', { replace: true });
    } catch (err) {
      forgetUsersState();
      error.textContent = err.message;
    }
  });
  setTimeout(() => pass.focus(), 0);
  return form;
}

function loginForm(ctx, message = '') {
  const user = h('input', { id: 'login-user', autocomplete: 'username', required: true });
  const pass = h('input', { id: 'login-pass', type: 'password', autocomplete: 'current-password', required: true });
  const error = h('p', { class: 'form-error', role: 'alert' }, message);
  const form = h(
    'form',
    { class: 'card', style: 'max-width:440px', 'aria-labelledby': 'login-h' },
    h('h2', { id: 'login-h' }, 'Sign in with your account'),
    h(
      'p',
      { class: 'muted small' },
      'Comments, sharing and the activity feed belong to user accounts. Your session is kept in this browser apart from the server token.',
    ),
    h('div', { class: 'field' }, h('label', { for: 'login-user' }, 'Username'), user),
    h('div', { class: 'field' }, h('label', { for: 'login-pass' }, 'Password'), pass),
    error,
    h('div', { class: 'row end' }, h('button', { type: 'submit', class: 'btn primary' }, 'Sign in')),
  );
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    error.textContent = '';
    try {
      const res = await api('/api/auth/login', {
        method: 'POST',
        body: { username: user.value.trim(), password: pass.value },
        quiet401: true,
      });
      setSession(res.token, res.user);
      toast(`Signed in as ${res.user.display_name || res.user.username}`, 'success');
      ctx.navigate('team', { replace: true });
    } catch (err) {
      error.textContent = err.status === 401 ? 'Wrong username or password.' : err.message;
      pass.select();
    }
  });
  setTimeout(() => user.focus(), 0);
  return form;
}

function render(ctx, body) {
  const me = getUser();
  const activity = h(
    'section',
    { class: 'card', 'aria-labelledby': 'act-h' },
    h('h2', { id: 'act-h' }, 'Activity'),
    spinner(),
  );
  const shared = h(
    'section',
    { class: 'card', 'aria-labelledby': 'shared-h' },
    h('h2', { id: 'shared-h' }, 'Shared with me'),
    spinner(),
  );
  const people = h(
    'section',
    { class: 'card', 'aria-labelledby': 'people-h' },
    h('h2', { id: 'people-h' }, 'People'),
    spinner(),
  );
  clear(
    body,
    h(
      'div',
      { class: 'card row' },
      h(
        'span',
        null,
        'Signed in as ',
        h('strong', null, me.display_name || me.username),
        ' ',
        badge(me.role, me.role === 'admin' ? 'accent' : 'muted'),
      ),
      h('span', { class: 'spacer' }),
      h(
        'button',
        {
          type: 'button',
          class: 'btn',
          onclick: () => {
            setSession(null, null);
            toast('Signed out of your account');
            ctx.navigate('team', { replace: true });
          },
        },
        'Sign out of account',
      ),
    ),
    h(
      'p',
      { class: 'muted small', id: 'signin-story' },
      'Your account is for comments, sharing and the activity feed. The dashboard itself is opened with the server token: signing out of the account keeps it open, the sign-out button in the top bar forgets both.',
    ),
    h('div', { class: 'grid2', style: 'margin-top:1rem' }, activity, h('div', { class: 'stack' }, shared, people)),
  );
  const fail = (card, e) => {
    if (!ctx.alive()) return;
    if (!getSession()) {
      clear(body, loginForm(ctx, e.message));
      return;
    }
    clear(card, card.firstChild, errorCard(e.message));
  };

  sessionApi('/api/activity', { query: { limit: 50 } })
    .then((r) => {
      if (!ctx.alive()) return;
      const items = r.activity || [];
      clear(
        activity,
        activity.firstChild,
        items.length
          ? h(
              'ul',
              { class: 'list' },
              items.map((a) =>
                h(
                  'li',
                  null,
                  h(
                    'div',
                    { class: 'item' },
                    h(
                      'div',
                      { class: 'grow' },
                      h('div', null, h('strong', null, a.display_name || a.username || 'Someone'), ` ${describe(a)}`),
                      h('div', { class: 'sub' }, h('span', { title: fmtTime(a.created_at) }, relTime(a.created_at))),
                    ),
                  ),
                ),
              ),
            )
          : emptyState('No activity yet.'),
      );
    })
    .catch((e) => fail(activity, e));

  sessionApi('/api/shares')
    .then((r) => {
      if (!ctx.alive()) return;
      const items = r.shares || [];
      clear(
        shared,
        shared.firstChild,
        items.length
          ? h(
              'ul',
              { class: 'list' },
              items.map((s) =>
                h(
                  'li',
                  null,
                  h(
                    s.entity_type === 'draft' || s.entity_type === 'package' ? 'a' : 'div',
                    {
                      class: 'item',
                      href:
                        s.entity_type === 'draft'
                          ? draftHref('drafts', s.entity_id)
                          : s.entity_type === 'package'
                            ? draftHref('packages', s.entity_id)
                            : false,
                    },
                    h(
                      'div',
                      { class: 'grow' },
                      h('div', { class: 'title' }, s.entity_id),
                      h(
                        'div',
                        { class: 'sub' },
                        h('span', null, s.entity_type),
                        h('span', null, `can ${s.permission}`),
                        h('span', null, `from ${s.shared_by_username || '?'}`),
                      ),
                    ),
                  ),
                ),
              ),
            )
          : emptyState('Nothing has been shared with you.'),
      );
    })
    .catch((e) => fail(shared, e));

  const loadPeople = () =>
    sessionApi('/api/users')
      .then((r) => {
        if (!ctx.alive()) return;
        const users = r.users || [];
        clear(
          people,
          people.firstChild,
          h(
            'ul',
            { class: 'list' },
            users.map((u) =>
              h(
                'li',
                null,
                h(
                  'div',
                  { class: 'item' },
                  h(
                    'div',
                    { class: 'grow' },
                    h('div', { class: 'title' }, u.display_name || u.username),
                    h(
                      'div',
                      { class: 'sub' },
                      h('span', null, u.username),
                      u.last_login ? h('span', null, `last seen ${relTime(u.last_login)}`) : null,
                    ),
                  ),
                  badge(u.role, u.role === 'admin' ? 'accent' : 'muted'),
                ),
              ),
            ),
          ),
          me.role === 'admin' ? newUserForm(loadPeople) : null,
        );
      })
      .catch((e) => fail(people, e));
  loadPeople();
}

function describe(a) {
  const what = a.entity_type
    ? `${a.entity_type}${a.entity_id ? ` ${a.entity_type === 'draft' || a.entity_type === 'package' ? a.entity_id : ''}` : ''}`.trim()
    : '';
  switch (a.action) {
    case 'login':
      return 'signed in';
    case 'comment':
      return `commented on ${what}`;
    case 'share':
      return `shared ${what}`;
    case 'create':
      return `created ${what}`;
    case 'update':
      return `updated ${what}`;
    case 'delete':
      return `deleted ${what}`;
    default:
      return `${a.action} ${what}`.trim();
  }
}

function newUserForm(reload) {
  const username = h('input', { id: 'nu-user', required: true, autocomplete: 'off' });
  const display = h('input', { id: 'nu-display', autocomplete: 'off' });
  const password = h('input', {
    id: 'nu-pass',
    type: 'password',
    required: true,
    autocomplete: 'new-password',
    'aria-describedby': 'nu-pass-hint',
  });
  const role = h(
    'select',
    { id: 'nu-role' },
    ['viewer', 'editor', 'admin'].map((r) => h('option', { value: r }, r)),
  );
  const error = h('p', { class: 'form-error', role: 'alert' });
  const form = h(
    'form',
    { style: 'margin-top:1rem' },
    h('h3', null, 'Add a person'),
    h('div', { class: 'field' }, h('label', { for: 'nu-user' }, 'Username'), username),
    h('div', { class: 'field' }, h('label', { for: 'nu-display' }, 'Display name'), display),
    h(
      'div',
      { class: 'field' },
      h('label', { for: 'nu-pass' }, 'Password'),
      password,
      h('span', { class: 'hint', id: 'nu-pass-hint' }, 'At least 8 characters.'),
    ),
    h('div', { class: 'field' }, h('label', { for: 'nu-role' }, 'Role'), role),
    error,
    h('div', { class: 'row end' }, h('button', { type: 'submit', class: 'btn primary' }, 'Add')),
  );
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    error.textContent = '';
    const body = { username: username.value.trim(), password: password.value, role: role.value };
    if (display.value.trim()) body.display_name = display.value.trim();
    try {
      await sessionApi('/api/users', { method: 'POST', body });
      toast(`Added ${body.username}`, 'success');
      reload();
    } catch (err) {
      error.textContent = err.message;
    }
  });
  return form;
}
