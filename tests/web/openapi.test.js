// The API description a running server serves: reachable without a token, valid OpenAPI 3.1, and
// the real answers of a sample of routes fit the schema it gives for that route and status.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import Ajv2020 from 'ajv/dist/2020.js';
import { Validator } from '@seriousme/openapi-schema-validator';
import { startServer, draftFile, ADMIN_PASSWORD } from './helpers.js';

let server;
let doc;
let ajv;

before(async () => {
  server = await startServer({
    files: { 'DRAFTS/TIDE_CLOCK.md': draftFile({ title: 'Tide clock', tags: 'sea, time', scores: { Utility: 7 } }) },
  });
  const res = await fetch(`${server.base}/api/openapi.json`);
  assert.equal(res.status, 200);
  doc = await res.json();
  // The document is the schema: each reply is checked against a pointer into it, so its
  // references to #/components/... resolve. OpenAPI's own keywords are not schema keywords.
  ajv = new Ajv2020({ strict: false, allErrors: true });
  ajv.addSchema(doc, 'openapi');
});
after(async () => {
  await server?.stop();
});

const pointerPart = (text) => text.replaceAll('~', '~0').replaceAll('/', '~1');

/** The validator for the JSON answer the document gives for this route and status. */
function replyValidator(method, template, status) {
  const op = doc.paths[template]?.[method.toLowerCase()];
  assert.ok(op, `${method} ${template} is not documented`);
  let response = op.responses[String(status)];
  assert.ok(response, `${method} ${template} does not document the status ${status}`);
  let pointer = ['paths', template, method.toLowerCase(), 'responses', String(status)].map(pointerPart).join('/');
  if (response.$ref) {
    pointer = response.$ref.slice(2);
    response = pointer.split('/').reduce((node, key) => node[key.replaceAll('~1', '/').replaceAll('~0', '~')], doc);
  }
  assert.ok(response.content?.['application/json'], `${method} ${template} ${status} has no JSON answer documented`);
  return ajv.getSchema(`openapi#/${pointer}/content/application~1json/schema`);
}

/** A copy of the reply with one required member gone, which a strict schema must refuse. */
function withoutFirstMember(body) {
  if (Array.isArray(body)) {
    if (body.length === 0) return undefined;
    if (typeof body[0] !== 'object' || body[0] === null) return [42, ...body.slice(1)];
    return [withoutFirstMember(body[0]), ...body.slice(1)];
  }
  if (body && typeof body === 'object' && Object.keys(body).length > 0) {
    const [first, ...rest] = Object.keys(body);
    void first;
    return Object.fromEntries(rest.map((k) => [k, body[k]]));
  }
  return undefined;
}

test('the document is served without a token, as JSON, and is valid OpenAPI 3.1', async () => {
  const res = await fetch(`${server.base}/api/openapi.json`);
  assert.equal(res.status, 200);
  assert.match(res.headers.get('content-type'), /^application\/json/);
  assert.equal(doc.openapi, '3.1.0');
  const ping = await server.call('/api/ping');
  assert.equal(doc.info.version, ping.body.version);

  const validator = new Validator();
  const result = await validator.validate(structuredClone(doc));
  assert.ok(result.valid, `not valid OpenAPI: ${JSON.stringify(result.errors, null, 2)}`);
  assert.equal(validator.version, '3.1');
});

test('real answers fit the documented schema for their route and status', async () => {
  let session = null;
  let jobId = null;
  let groupId = null;
  let adminId = null;
  let commentId = null;
  const asSession = () => ({ Authorization: `Bearer ${session}` });
  // Each call: the route as documented, the request, the status it must answer, and optionally
  // a broken variant of the reply that the schema must refuse (default: a required member gone).
  const calls = [
    { t: '/api/ping', auth: 'none', status: 200 },
    { t: '/api/mode', status: 200 },
    { t: '/api/pairing/info', status: 200 },
    { m: 'POST', t: '/api/drafts/new', body: { title: 'Night market', tags: 'food' }, status: 200 },
    { m: 'POST', t: '/api/drafts/score', body: { filename: 'NIGHT_MARKET.md', utility: 8 }, status: 200 },
    { m: 'POST', t: '/api/drafts/promote', body: { filename: 'NIGHT_MARKET.md' }, status: 200 },
    { m: 'POST', t: '/api/clarification/add', body: { text: 'what about winter?' }, status: 200 },
    { t: '/api/stats', status: 200, broken: (b) => ({ ...b, total_drafts: '2' }) },
    { t: '/api/drafts', status: 200 },
    { t: '/api/packages', status: 200 },
    {
      t: '/api/search',
      path: '/api/search?q=night',
      status: 200,
      broken: (b) => ({ ...b, results: [{ ...b.results[0], field: 'everywhere' }] }),
      after: (b) => assert.ok(b.results.length > 0, 'the promoted draft is found'),
    },
    { t: '/api/search', path: '/api/search?q=%22night', status: 400 },
    { t: '/api/clarification', status: 200 },
    { m: 'POST', t: '/api/drafts/delete', body: { filename: 'NO_SUCH.md' }, status: 404 },
    { m: 'POST', t: '/api/drafts/save', body: { filename: '../x.md', content: 'x' }, status: 400 },
    { t: '/api/stats', auth: 'none', status: 401 },
    {
      m: 'POST',
      t: '/api/media/ingest',
      // A closed loopback port: the download job fails at once and nothing leaves the machine.
      body: { url: 'http://127.0.0.1:9/clip', idea: 'NIGHT_MARKET' },
      status: 200,
      after: (b) => (jobId = b.job_id),
    },
    { t: '/api/jobs', status: 200 },
    { t: '/api/jobs/{id}', path: () => `/api/jobs/${jobId}`, status: 200, broken: (b) => ({ ...b, status: 'lost' }) },
    { t: '/api/jobs/{id}', path: '/api/jobs/abc', status: 400 },
    { t: '/api/jobs/{id}', path: '/api/jobs/999999', status: 404 },
    {
      m: 'POST',
      t: '/api/media/upload',
      form: () => {
        const form = new FormData();
        form.append('idea', 'NIGHT_MARKET');
        form.append('file', new Blob(['stall list']), 'stalls.txt');
        return form;
      },
      status: 200,
    },
    { t: '/api/media/{idea}', path: '/api/media/NIGHT_MARKET', status: 200 },
    { m: 'POST', t: '/api/media/delete', body: { idea: 'NIGHT_MARKET', file: 'original/gone.txt' }, status: 404 },
    {
      m: 'POST',
      t: '/api/import',
      body: { drafts: [{ filename: 'IMPORTED.md', content: '# Imported\n' }] },
      status: 200,
    },
    { t: '/api/clarified', status: 200 },
    { m: 'POST', t: '/api/config', body: { auto_summarize: false }, status: 200 },
    { t: '/api/config', status: 200, broken: (b) => ({ ...b, server: { ...b.server, auth_token: 'leaked' } }) },
    { t: '/api/tools', status: 200 },
    { t: '/api/users/status', status: 200 },
    { m: 'POST', t: '/api/users/setup', body: { password: 'another-one-1' }, status: 409 },
    {
      m: 'POST',
      t: '/api/auth/login',
      auth: 'none',
      body: { username: 'admin', password: ADMIN_PASSWORD },
      status: 200,
      after: (b) => {
        session = b.token;
        adminId = b.user.id;
      },
    },
    { t: '/api/users', auth: 'session', status: 200 },
    { t: '/api/users', status: 401 },
    { t: '/api/users/{id}', path: '/api/users/no-such-user', auth: 'session', status: 404 },
    {
      m: 'PUT',
      t: '/api/users/{id}',
      path: () => `/api/users/${adminId}`,
      auth: 'session',
      body: { display_name: 'Harbour master' },
      status: 200,
    },
    {
      m: 'POST',
      t: '/api/groups',
      auth: 'session',
      body: { name: 'Crew' },
      status: 201,
      after: (b) => (groupId = b.id),
    },
    { t: '/api/groups/{id}', path: () => `/api/groups/${groupId}`, auth: 'session', status: 200 },
    {
      m: 'POST',
      t: '/api/shares',
      auth: 'session',
      body: () => ({
        entity_type: 'draft',
        entity_id: 'TIDE_CLOCK.md',
        shared_with_group: groupId,
        permission: 'comment',
      }),
      status: 201,
    },
    { t: '/api/shares', path: '/api/shares?entity=draft&id=TIDE_CLOCK.md', auth: 'session', status: 200 },
    {
      m: 'POST',
      t: '/api/comments',
      auth: 'session',
      body: { entity_type: 'draft', entity_id: 'TIDE_CLOCK.md', content: 'Love it' },
      status: 201,
      after: (b) => (commentId = b.id),
    },
    {
      m: 'POST',
      t: '/api/comments',
      auth: 'session',
      body: () => ({ entity_type: 'draft', entity_id: 'TIDE_CLOCK.md', content: 'Me too', parent_id: commentId }),
      status: 201,
    },
    { t: '/api/comments', path: '/api/comments?entity=draft&id=TIDE_CLOCK.md', auth: 'session', status: 200 },
    { t: '/api/activity', auth: 'session', status: 200 },
    {
      m: 'POST',
      t: '/api/sync/changes',
      body: {
        action: 'pair',
        device_id: 'laptop-1',
        device_name: 'Laptop',
        platform: 'linux',
        token: 'peer-token',
        remote_host: '127.0.0.1',
        remote_port: 9,
      },
      status: 200,
      broken: (b) => ({ ...b, status: 'maybe' }),
    },
    { t: '/api/sync/status', status: 200, broken: (b) => ({ ...b, peers: [{ ...b.peers[0], token: 'secret' }] }) },
    { t: '/api/sync/pin', status: 200, broken: (b) => ({ ...b, pin: '12ab56' }) },
    {
      m: 'POST',
      t: '/api/sync/push',
      body: {
        device_id: 'laptop-1',
        entries: [
          {
            action: 'update',
            entity_type: 'draft',
            entity_id: 'TIDE_CLOCK.md',
            metadata: { content: '# Tide clock\n' },
          },
        ],
      },
      status: 200,
    },
    { t: '/api/sync/ledger', status: 200 },
    { t: '/api/sync/changes', status: 200 },
    {
      m: 'POST',
      t: '/api/sync/capture',
      body: { entity_type: 'draft', entity_id: 'CAPTURED.md', metadata: { content: '# Captured\n' } },
      status: 200,
    },
    { t: '/api/sync/queue', status: 200 },
    {
      m: 'POST',
      t: '/api/sync/drafts/offline',
      body: { entity_id: 'OFFLINE.md', content: '# Offline\n' },
      status: 200,
    },
    { t: '/api/sync/dlq', status: 200 },
    { t: '/api/sync/peers', status: 200 },
    { t: '/api/sync/conflicts', status: 200 },
    { t: '/api/sync/file', status: 400 },
    {
      m: 'POST',
      t: '/api/sync/pair',
      auth: 'none',
      body: { pin: '000000', device_id: 'phone-1', device_name: 'Phone' },
      status: 403,
      broken: (b) => ({ ...b, success: 'no' }),
    },
    { m: 'POST', t: '/api/sync/ack', body: { seq: 1 }, status: 400 },
    { t: '/api/stt/status', status: 200 },
    { t: '/api/transcripts/{idea}', path: '/api/transcripts/NIGHT_MARKET', status: 200 },
    { m: 'POST', t: '/api/media/transcribe', body: { idea: 'NIGHT_MARKET', file: 'no.wav' }, status: 404 },
    { m: 'POST', t: '/api/media/transcribe', body: { idea: 'NIGHT_MARKET' }, status: 400 },
    { t: '/api/stt/models', status: 200 },
    { m: 'POST', t: '/api/stt/models/delete', body: { model: 'tiny' }, status: 200 },
    { m: 'POST', t: '/api/tools/install', body: {}, status: 400 },
    { t: '/{path}', path: '/no-such-page.html', auth: 'none', status: 404 },
  ];

  const failures = [];
  for (const c of calls) {
    const method = c.m ?? 'GET';
    const path = typeof c.path === 'function' ? c.path() : (c.path ?? c.t);
    const body = typeof c.body === 'function' ? c.body() : c.body;
    const name = `${method} ${path}`;
    let res;
    if (c.auth === 'none') {
      const r = await fetch(server.base + path, {
        method,
        headers: body ? { 'Content-Type': 'application/json' } : {},
        body: body ? JSON.stringify(body) : undefined,
      });
      res = { status: r.status, body: await r.json() };
    } else if (c.form) {
      const r = await fetch(server.base + path, {
        method,
        headers: { Authorization: `Bearer ${server.token}` },
        body: c.form(),
      });
      res = { status: r.status, body: await r.json() };
    } else {
      res = await server.call(path, { method, body, headers: c.auth === 'session' ? asSession() : {} });
    }
    if (res.status !== c.status) {
      failures.push(`${name}: answered ${res.status}, expected ${c.status}: ${JSON.stringify(res.body)}`);
      continue;
    }
    const validate = replyValidator(method, c.t, c.status);
    if (!validate(res.body)) {
      failures.push(`${name} ${c.status}: ${ajv.errorsText(validate.errors)}\n  reply: ${JSON.stringify(res.body)}`);
    }
    const broken = c.broken ? c.broken(res.body) : withoutFirstMember(res.body);
    if (broken !== undefined && validate(broken)) {
      failures.push(`${name} ${c.status}: the schema also accepts ${JSON.stringify(broken)}`);
    }
    c.after?.(res.body);
  }
  assert.deepEqual(failures, []);
});
