// Follows the server's job event stream (/api/events) over fetch, so the token travels in the
// Authorization header. Reconnects by itself with a growing pause; tells its state to listeners:
// 'connecting', 'live', 'offline' (and 'unavailable' when the server has no job queue).

import { getToken, onUnauthorized } from './api.js';

const RETRY_MS = [1000, 2000, 5000, 10000, 15000];

export class EventStream extends EventTarget {
  constructor(url = '/api/events') {
    super();
    this.url = url;
    this.state = 'offline';
    this.attempt = 0;
    this.controller = null;
    this.timer = null;
    this.running = false;
    addEventListener('online', () => this.reconnectNow());
    document.addEventListener('visibilitychange', () => {
      if (!document.hidden) this.reconnectNow();
    });
    onUnauthorized((kind) => {
      if (kind === 'server') this.stop();
    });
  }

  setState(state, detail = '') {
    if (this.state === state && !detail) return;
    this.state = state;
    this.dispatchEvent(new CustomEvent('state', { detail: { state, detail } }));
  }

  start() {
    if (this.running) return;
    this.running = true;
    this.connect();
  }

  stop() {
    this.running = false;
    clearTimeout(this.timer);
    if (this.controller) this.controller.abort();
    this.controller = null;
    this.setState('offline');
  }

  reconnectNow() {
    if (!this.running || this.state === 'live' || this.state === 'connecting') return;
    clearTimeout(this.timer);
    this.attempt = 0;
    this.connect();
  }

  scheduleRetry(longer = false) {
    if (!this.running) return;
    const wait = longer ? 30000 : RETRY_MS[Math.min(this.attempt, RETRY_MS.length - 1)];
    this.attempt += 1;
    clearTimeout(this.timer);
    this.timer = setTimeout(() => this.connect(), wait);
  }

  async connect() {
    if (!this.running) return;
    this.controller?.abort();
    const controller = new AbortController();
    this.controller = controller;
    this.setState('connecting');
    let res;
    try {
      res = await fetch(this.url, {
        headers: { Authorization: `Bearer ${getToken() || ''}`, Accept: 'text/event-stream' },
        signal: controller.signal,
        cache: 'no-store',
      });
    } catch {
      if (controller.signal.aborted) return;
      this.setState('offline');
      this.scheduleRetry();
      return;
    }
    if (!res.ok || !res.body) {
      if (res.status === 401) {
        this.stop();
        return;
      }
      this.setState(res.status === 503 || res.status === 404 ? 'unavailable' : 'offline');
      this.scheduleRetry(res.status === 503 || res.status === 404);
      return;
    }
    this.attempt = 0;
    this.setState('live');
    this.dispatchEvent(new CustomEvent('open'));
    const reader = res.body.pipeThrough(new TextDecoderStream()).getReader();
    let buffer = '';
    try {
      for (;;) {
        const { value, done } = await reader.read();
        if (done) break;
        buffer += value;
        let cut;
        while ((cut = buffer.indexOf('\n\n')) >= 0) {
          this.handleBlock(buffer.slice(0, cut));
          buffer = buffer.slice(cut + 2);
        }
      }
    } catch {
      /* connection dropped or aborted */
    }
    if (controller.signal.aborted && !this.running) return;
    if (this.controller !== controller) return;
    this.setState('offline');
    this.scheduleRetry();
  }

  handleBlock(block) {
    const data = block
      .split('\n')
      .filter((l) => l.startsWith('data:'))
      .map((l) => l.slice(5).replace(/^ /, ''))
      .join('\n');
    if (!data) return; // keep-alive comment
    let ev;
    try {
      ev = JSON.parse(data);
    } catch {
      return;
    }
    if (ev && typeof ev === 'object') this.dispatchEvent(new CustomEvent('job', { detail: ev }));
  }
}
