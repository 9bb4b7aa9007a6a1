// Dashboard entry: token hand-over, sign-in screen, navigation, live indicator, service worker.

import { adoptTokenFromAddress, api, getToken, setToken, setSession, onUnauthorized, isMissingRoute } from './api.js';
import { applyTheme, toggleScheme } from './theme.js';
import { EventStream } from './events.js';
import { clear, h, errorCard } from './dom.js';
import { adoptSharedItem } from './share.js';
import { mountSearch } from './components/search-box.js';

applyTheme();
adoptTokenFromAddress();
adoptSharedItem();
mountSearch();

const main = document.getElementById('main');
const nav = document.getElementById('nav');
const menuBtn = document.getElementById('menu-btn');
const signin = document.getElementById('signin');
export const events = new EventStream();

const PAGES = {
  overview: () => import('./pages/overview.js'),
  drafts: () => import('./pages/drafts.js'),
  draft: () => import('./pages/draft.js'),
  packages: () => import('./pages/packages.js'),
  clarify: () => import('./pages/clarify.js'),
  capture: () => import('./pages/capture.js'),
  jobs: () => import('./pages/jobs.js'),
  team: () => import('./pages/team.js'),
  devices: () => import('./pages/devices.js'),
  bin: () => import('./pages/bin.js'),
  settings: () => import('./pages/settings.js'),
};

/** '#/drafts/A.md?q=x' → { page, section, params: ['A.md'], query } */
export function parseHash(hash = location.hash) {
  const raw = hash.replace(/^#\/?/, '');
  const [path, qs = ''] = raw.split('?');
  const parts = path
    .split('/')
    .filter(Boolean)
    .map((p) => {
      try {
        return decodeURIComponent(p);
      } catch {
        return p;
      }
    });
  const section = parts[0] || 'overview';
  let page = section;
  if ((section === 'drafts' || section === 'packages') && parts.length > 1) page = 'draft';
  return {
    page: PAGES[page] ? page : 'overview',
    section: PAGES[section] || page === 'draft' ? section : 'overview',
    params: parts.slice(1),
    query: new URLSearchParams(qs),
  };
}

export function navigate(path, { replace = false } = {}) {
  const target = `#/${path.replace(/^#?\/?/, '')}`;
  if (replace) {
    history.replaceState(history.state, '', target);
    route();
  } else if (location.hash === target) route();
  else location.hash = target;
}

/** Rewrites the query part of the current hash without a new history entry or a re-render. */
export function setHashQuery(query) {
  const { section, params } = parseHash();
  const qs = new URLSearchParams(
    Object.entries(query).filter(([, v]) => v !== '' && v !== null && v !== undefined),
  ).toString();
  const path = [section, ...params.map(encodeURIComponent)].join('/');
  history.replaceState(history.state, '', `#/${path}${qs ? `?${qs}` : ''}`);
}

let generation = 0;
let cleanups = [];
let guard = null; // a page's "leave anyway?" check
let firstRender = true;

export function setLeaveGuard(fn) {
  guard = fn;
}

async function route() {
  if (!getToken()) {
    showSignin('');
    return;
  }
  const r = parseHash();
  const gen = ++generation;
  for (const fn of cleanups) {
    try {
      fn();
    } catch {
      /* ignore */
    }
  }
  cleanups = [];
  guard = null;
  for (const a of nav.querySelectorAll('a[data-nav]')) {
    if (a.dataset.nav === r.section) a.setAttribute('aria-current', 'page');
    else a.removeAttribute('aria-current');
  }
  closeMenu();
  let mod;
  try {
    mod = await PAGES[r.page]();
  } catch (e) {
    if (gen === generation) clear(main, errorCard(`This page could not be loaded: ${e.message}`));
    return;
  }
  if (gen !== generation) return;
  clear(main);
  const ctx = {
    main,
    params: r.params,
    query: r.query,
    section: r.section,
    events,
    navigate,
    setHashQuery,
    setLeaveGuard,
    signOut,
    alive: () => gen === generation,
    onCleanup: (fn) => cleanups.push(fn),
    setTitle: (t) => {
      document.title = t ? `${t} · Zephrahold` : 'Zephrahold';
    },
  };
  // Focus moves to the new page's heading as soon as it is there (most pages draw it before
  // their data arrives), so keyboard and screen-reader users land on the page at once.
  const focusHeading = () => {
    if (firstRender || gen !== generation || main.contains(document.activeElement)) return;
    const heading = main.querySelector('h1');
    if (heading) {
      heading.tabIndex = -1;
      heading.focus();
    }
  };
  const rendering = mod.default(ctx); // runs up to its first wait, drawing the heading
  focusHeading();
  try {
    await rendering;
  } catch (e) {
    if (gen === generation) main.append(errorCard(e.message || String(e)));
  }
  if (gen !== generation) return;
  focusHeading();
  firstRender = false;
}

let lastHash = location.hash;
window.addEventListener('hashchange', () => {
  if (guard && !guard()) {
    history.replaceState(history.state, '', lastHash);
    return;
  }
  lastHash = location.hash;
  route();
});
window.addEventListener('beforeunload', (e) => {
  if (guard && !guard(true)) {
    e.preventDefault();
    e.returnValue = '';
  }
});

function closeMenu() {
  document.body.classList.remove('menu-open');
  menuBtn.setAttribute('aria-expanded', 'false');
}
menuBtn.addEventListener('click', () => {
  const open = !document.body.classList.contains('menu-open');
  document.body.classList.toggle('menu-open', open);
  menuBtn.setAttribute('aria-expanded', String(open));
  if (open) nav.querySelector('a')?.focus();
});
document.addEventListener('keydown', (e) => {
  if (e.key === 'Escape' && document.body.classList.contains('menu-open')) {
    closeMenu();
    menuBtn.focus();
  }
});
document.addEventListener('click', (e) => {
  if (document.body.classList.contains('menu-open') && !nav.contains(e.target) && !menuBtn.contains(e.target))
    closeMenu();
});
document.getElementById('theme-btn').addEventListener('click', toggleScheme);
// The skip link moves focus without touching the address (the hash holds the current page).
document.querySelector('.skip-link').addEventListener('click', (e) => {
  e.preventDefault();
  main.focus();
});

// Live indicator
const live = document.getElementById('live');
const LIVE_TEXT = {
  live: ['Live', 'Live updates active'],
  connecting: ['Connecting', 'Connecting to live updates'],
  offline: ['Offline', 'Live updates inactive; reconnecting'],
  unavailable: ['No jobs', 'The server has no job queue'],
};
events.addEventListener('state', (e) => {
  const [label, title] = LIVE_TEXT[e.detail.state] || LIVE_TEXT.offline;
  live.dataset.state = e.detail.state;
  live.title = title;
  live.querySelector('.live-label').textContent = label;
});

// Sign-in screen
const form = document.getElementById('signin-form');
const reason = document.getElementById('signin-reason');
const errorLine = document.getElementById('signin-error');
const DEFAULT_REASON = reason.textContent;

export function showSignin(message) {
  events.stop();
  document.body.classList.add('signed-out');
  signin.hidden = false;
  reason.textContent = message || DEFAULT_REASON;
  errorLine.textContent = '';
  const input = document.getElementById('signin-token');
  input.value = '';
  input.focus();
}

function hideSignin() {
  document.body.classList.remove('signed-out');
  signin.hidden = true;
}

/** Checks a token against a protected route; the configuration is the cheapest. */
async function tokenAccepted() {
  try {
    await api('/api/config', { quiet401: true });
  } catch (e) {
    if (!isMissingRoute(e)) throw e;
    await api('/api/tools', { quiet401: true });
  }
}

form.addEventListener('submit', async (e) => {
  e.preventDefault();
  const input = document.getElementById('signin-token');
  const token = input.value.trim();
  if (!token) return;
  const previous = getToken();
  setToken(token);
  errorLine.textContent = '';
  const button = form.querySelector('button');
  button.disabled = true;
  try {
    await tokenAccepted();
    hideSignin();
    start();
  } catch (err) {
    setToken(previous);
    errorLine.textContent =
      err.status === 401 ? 'The server refused this token.' : `Could not check the token: ${err.message}`;
    input.select();
  } finally {
    button.disabled = false;
  }
});

export function signOut() {
  setToken(null);
  setSession(null, null);
  showSignin('You are signed out. Enter the server token to sign in again.');
}

onUnauthorized((kind) => {
  if (kind !== 'server') return;
  setToken(null);
  showSignin('The server refused the saved token. Enter the current server token.');
});

function start() {
  hideSignin();
  events.start();
  route();
}

// A saved token may be stale (the server's token was changed): check it once; a refusal brings
// back the sign-in screen through onUnauthorized.
async function checkSavedToken() {
  try {
    await api('/api/config');
  } catch (e) {
    if (isMissingRoute(e)) await api('/api/tools').catch(() => {});
  }
}

if (getToken()) {
  start();
  checkSavedToken();
} else showSignin('');

// The service worker keeps the app shell for offline starts; browsers allow it on https and localhost.
if ('serviceWorker' in navigator && window.isSecureContext) {
  window.addEventListener('load', () => {
    navigator.serviceWorker.register('sw.js').catch(() => {
      /* the dashboard works without it */
    });
  });
}

export { h };
