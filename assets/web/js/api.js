// Talking to the server: every request carries the server token as a Bearer header (never in the
// page address). Collaboration routes carry the user's session token instead.

export const TOKEN_KEY = 'zephrahold_token';
export const SESSION_KEY = 'zephrahold_session';
export const USER_KEY = 'zephrahold_user';

function store(key, value) {
  try {
    if (value === null || value === undefined) localStorage.removeItem(key);
    else localStorage.setItem(key, value);
  } catch {
    /* storage unavailable: keep nothing */
  }
}
function load(key) {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

export const getToken = () => load(TOKEN_KEY);
export const setToken = (t) => store(TOKEN_KEY, t);
export const getSession = () => load(SESSION_KEY);
export function getUser() {
  try {
    return JSON.parse(load(USER_KEY) || 'null');
  } catch {
    return null;
  }
}
export function setSession(token, user) {
  store(SESSION_KEY, token);
  store(USER_KEY, user ? JSON.stringify(user) : null);
}

/**
 * Takes `token` from the address (the server's desktop view and shared links open the dashboard
 * that way), keeps it in local storage and removes it from the visible address and history.
 */
export function adoptTokenFromAddress() {
  const url = new URL(location.href);
  const t = url.searchParams.get('token');
  if (t === null) return false;
  url.searchParams.delete('token');
  if (t.trim()) setToken(t.trim());
  history.replaceState(history.state, '', url.pathname + url.search + url.hash);
  return true;
}

export class ApiError extends Error {
  constructor(status, message, body) {
    super(message);
    this.status = status;
    this.body = body;
  }
}

/** Listeners called with 'server' or 'session' when that credential is refused (401). */
const unauthorizedListeners = new Set();
export function onUnauthorized(fn) {
  unauthorizedListeners.add(fn);
  return () => unauthorizedListeners.delete(fn);
}
function refused(kind) {
  for (const fn of unauthorizedListeners) fn(kind);
}

async function readBody(res) {
  const type = res.headers.get('content-type') || '';
  const text = await res.text();
  if (type.includes('json') && text) {
    try {
      return JSON.parse(text);
    } catch {
      return text;
    }
  }
  return text;
}

/**
 * One JSON request. Options: method, body (sent as JSON), query (object), session (use the user
 * session token), signal, quiet401 (do not announce a refused credential).
 */
export async function api(path, opts = {}) {
  const { method = 'GET', body, query, session = false, signal, quiet401 = false } = opts;
  let url = path;
  if (query) {
    const q = new URLSearchParams();
    for (const [k, v] of Object.entries(query)) if (v !== undefined && v !== null && v !== '') q.set(k, String(v));
    const s = q.toString();
    if (s) url += `?${s}`;
  }
  const headers = { Accept: 'application/json' };
  const cred = session ? getSession() : getToken();
  if (cred) headers.Authorization = `Bearer ${cred}`;
  if (body !== undefined) headers['Content-Type'] = 'application/json';
  let res;
  try {
    res = await fetch(url, {
      method,
      headers,
      body: body === undefined ? undefined : JSON.stringify(body),
      signal,
      cache: 'no-store',
    });
  } catch (e) {
    if (e.name === 'AbortError') throw e;
    throw new ApiError(0, 'The server cannot be reached', null);
  }
  const data = await readBody(res);
  if (!res.ok) {
    const message =
      (data && typeof data === 'object' && data.error) ||
      (typeof data === 'string' && data.trim()) ||
      `HTTP ${res.status}`;
    if (res.status === 401 && !quiet401) refused(session ? 'session' : 'server');
    throw new ApiError(res.status, message, data);
  }
  return data;
}

/** True when the error says the route is not on this server (an older or smaller build). */
export function isMissingRoute(err) {
  return (
    err instanceof ApiError && err.status === 404 && (err.message === 'Not found' || err.message === 'Route not found')
  );
}

/**
 * Multipart upload with progress. Resolves with the server's answer; `onProgress` receives a
 * fraction 0…1. Returns { promise, abort }.
 */
export function upload(idea, file, onProgress) {
  const xhr = new XMLHttpRequest();
  const promise = new Promise((resolve, reject) => {
    const form = new FormData();
    form.append('idea', idea);
    form.append('file', file, file.name);
    xhr.open('POST', '/api/media/upload');
    const t = getToken();
    if (t) xhr.setRequestHeader('Authorization', `Bearer ${t}`);
    xhr.upload.onprogress = (e) => {
      if (e.lengthComputable && onProgress) onProgress(e.loaded / e.total);
    };
    xhr.onload = () => {
      let data = xhr.responseText;
      try {
        data = JSON.parse(xhr.responseText);
      } catch {
        /* plain text */
      }
      if (xhr.status >= 200 && xhr.status < 300) resolve(data);
      else {
        if (xhr.status === 401) refused('server');
        reject(new ApiError(xhr.status, (data && data.error) || String(data || `HTTP ${xhr.status}`), data));
      }
    };
    xhr.onerror = () => reject(new ApiError(0, 'The upload was interrupted', null));
    xhr.onabort = () => reject(new ApiError(0, 'Upload cancelled', null));
    xhr.send(form);
  });
  return { promise, abort: () => xhr.abort() };
}

const enc = (s) => s.split('/').map(encodeURIComponent).join('/');

/**
 * Addresses of an idea's media files for <video>, <audio> and <img>, which cannot send headers:
 * signed links that open one file each for a while, so no token ever stands in an element's
 * address. Answers an object from each path below the idea's folder to its address.
 */
export async function mediaLinks(idea, relPaths) {
  if (!relPaths.length) return {};
  const r = await api('/api/media/links', { method: 'POST', body: { idea, files: relPaths } });
  return r.links || {};
}

/** Downloads a media file with the Bearer header and hands it to the browser as a file. */
export async function downloadMedia(idea, relPath, name) {
  const res = await fetch(`/media/${enc(idea)}/${enc(relPath)}`, {
    headers: { Authorization: `Bearer ${getToken() || ''}` },
  });
  if (!res.ok) throw new ApiError(res.status, `Download failed (HTTP ${res.status})`, null);
  const blob = await res.blob();
  const a = document.createElement('a');
  a.href = URL.createObjectURL(blob);
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 10000);
}

/** Downloads what a route answers (with the Bearer header) and hands it to the browser as a file
 * named by the answer's Content-Disposition, else fallbackName. */
export async function downloadFile(path, fallbackName) {
  const res = await fetch(path, { headers: { Authorization: `Bearer ${getToken() || ''}` } });
  if (!res.ok) {
    let message = `Download failed (HTTP ${res.status})`;
    try {
      message = (await res.json()).error || message;
    } catch {
      // not JSON: keep the status line
    }
    throw new ApiError(res.status, message, null);
  }
  const disposition = res.headers.get('Content-Disposition') || '';
  const utf8 = /filename\*=UTF-8''([^;]+)/i.exec(disposition);
  const plain = /filename="([^"]*)"/i.exec(disposition);
  const name = utf8 ? decodeURIComponent(utf8[1]) : plain ? plain[1] : fallbackName;
  const blob = await res.blob();
  const a = document.createElement('a');
  a.href = URL.createObjectURL(blob);
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 10000);
}
