// Settings: the server's processing and AI configuration, appearance (this browser), external
// tools, speech recognition with its models, and signing out.

import { api, isMissingRoute } from '../api.js';
import { h, clear, errorCard, emptyState, spinner, toast, confirmDialog, badge } from '../dom.js';
import { families, currentTheme, setTheme, VARIANTS } from '../theme.js';
import { backupCard } from '../components/backup-card.js';

const PROVIDERS = [
  ['none', 'None'],
  ['anthropic', 'Anthropic'],
  ['openai', 'OpenAI'],
  ['ollama', 'Ollama (self-hosted)'],
];
const QUALITIES = ['best', 'bestvideo+bestaudio/best', 'bestaudio/best', 'bv*[height<=720]+ba/b[height<=720]', 'worst'];
const WHISPER = ['tiny', 'base', 'small', 'medium'];

export default async function settings(ctx) {
  ctx.setTitle('Settings');
  const cfgCard = h(
    'section',
    { class: 'card', 'aria-labelledby': 'cfg-h' },
    h('h2', { id: 'cfg-h' }, 'Processing'),
    spinner(),
  );
  const toolsCard = h(
    'section',
    { class: 'card', 'aria-labelledby': 'tools-h' },
    h('h2', { id: 'tools-h' }, 'Tools'),
    spinner(),
  );
  const sttCard = h(
    'section',
    { class: 'card', 'aria-labelledby': 'stt-h' },
    h('h2', { id: 'stt-h' }, 'Speech to text'),
    spinner(),
  );
  ctx.main.append(
    h('div', { class: 'page-head' }, h('h1', null, 'Settings')),
    h('div', { class: 'grid2' }, cfgCard, h('div', { class: 'stack' }, appearance(), serverCard(ctx))),
    toolsCard,
    sttCard,
    backupCard(ctx),
  );
  await Promise.all([config(ctx, cfgCard), tools(ctx, toolsCard), speech(ctx, sttCard)]);
}

function field(id, labelText, control, hint) {
  control.id = id;
  return h(
    'div',
    { class: 'field' },
    h('label', { for: id }, labelText, hint ? h('span', { class: 'hint' }, ` ${hint}`) : null),
    control,
  );
}

async function config(ctx, card) {
  const heading = card.firstChild;
  let cfg;
  try {
    cfg = await api('/api/config');
  } catch (e) {
    if (ctx.alive()) clear(card, heading, errorCard(`Could not load the configuration: ${e.message}`));
    return;
  }
  if (!ctx.alive()) return;
  const ai = cfg.ai && typeof cfg.ai === 'object' ? cfg.ai : {};
  const yt = cfg.ytdlp && typeof cfg.ytdlp === 'object' ? cfg.ytdlp : {};
  const quality = h('input', { list: 'quality-list', value: yt.quality ?? 'best', autocomplete: 'off' });
  const extract = h('input', { type: 'checkbox', id: 'cfg-extract', checked: yt.extract_audio ?? true });
  const transcribe = h('input', { type: 'checkbox', id: 'cfg-transcribe', checked: cfg.auto_transcribe ?? true });
  const summarize = h('input', { type: 'checkbox', id: 'cfg-summarize', checked: cfg.auto_summarize ?? false });
  const whisperModel = h(
    'select',
    null,
    WHISPER.map((m) => h('option', { value: m, selected: (cfg.whisper?.model ?? 'base') === m }, m)),
  );
  const provider = h(
    'select',
    null,
    PROVIDERS.map(([v, t]) => h('option', { value: v, selected: (ai.provider ?? 'none') === v }, t)),
  );
  if (ai.provider && !PROVIDERS.some(([v]) => v === ai.provider))
    provider.append(h('option', { value: ai.provider, selected: true }, ai.provider));
  const model = h('input', {
    value: ai.model ?? '',
    autocomplete: 'off',
    placeholder: 'e.g. the provider’s model name',
  });
  const baseUrl = h('input', {
    type: 'url',
    value: ai.base_url ?? '',
    autocomplete: 'off',
    placeholder: 'http://localhost:11434',
  });
  const hasKey = typeof ai.api_key === 'string' && ai.api_key.length > 0;
  // The key is never put in the field: it stays masked, and is only sent when a new one is typed.
  const key = h('input', {
    type: 'password',
    autocomplete: 'new-password',
    spellcheck: 'false',
    placeholder: hasKey ? `•••••••• saved (ends in ${ai.api_key.slice(-4)})` : 'Not set',
  });
  const clearKey = h('input', { type: 'checkbox', id: 'cfg-clearkey' });
  const reveal = h(
    'button',
    {
      type: 'button',
      class: 'btn small',
      'aria-pressed': 'false',
      onclick: () => {
        const show = key.type === 'password';
        key.type = show ? 'text' : 'password';
        reveal.setAttribute('aria-pressed', String(show));
        reveal.textContent = show ? 'Hide' : 'Show';
      },
    },
    'Show',
  );
  const status = h('p', { class: 'small', role: 'status' });
  const form = h(
    'form',
    null,
    h(
      'datalist',
      { id: 'quality-list' },
      QUALITIES.map((q) => h('option', { value: q })),
    ),
    field('cfg-quality', 'Download quality', quality, '(format selector for downloads)'),
    h('label', { class: 'check' }, extract, 'Extract audio from downloaded videos'),
    h('label', { class: 'check' }, transcribe, 'Transcribe extracted audio automatically'),
    h('label', { class: 'check' }, summarize, 'Summarise transcripts with the AI provider'),
    field('cfg-whisper', 'Speech model for transcription', whisperModel),
    h('h3', null, 'AI provider'),
    field('cfg-provider', 'Provider', provider),
    field('cfg-model', 'Model', model),
    field('cfg-base', 'Base address', baseUrl, '(self-hosted providers)'),
    h(
      'div',
      { class: 'field' },
      h('label', { for: 'cfg-key' }, 'API key'),
      h('div', { class: 'row', style: 'flex-wrap:nowrap' }, key, reveal),
    ),
    hasKey ? h('label', { class: 'check' }, clearKey, 'Remove the saved key') : null,
    h('div', { class: 'row end' }, status, h('button', { type: 'submit', class: 'btn primary' }, 'Save settings')),
  );
  key.id = 'cfg-key';
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    const body = {
      ytdlp: { quality: quality.value.trim() || 'best', extract_audio: extract.checked },
      auto_transcribe: transcribe.checked,
      auto_summarize: summarize.checked,
      whisper: { model: whisperModel.value },
      ai: { provider: provider.value, model: model.value.trim(), base_url: baseUrl.value.trim() },
    };
    if (key.value.trim()) body.ai.api_key = key.value.trim();
    else if (clearKey.checked) body.ai.api_key = '';
    const btn = form.querySelector('button[type=submit]');
    btn.disabled = true;
    status.textContent = 'Saving…';
    try {
      await api('/api/config', { method: 'POST', body });
      status.textContent = '';
      toast('Settings saved', 'success');
      await config(ctx, card);
    } catch (err) {
      status.textContent = `Could not save: ${err.message}`;
    } finally {
      btn.disabled = false;
    }
  });
  clear(card, heading, form);
}

function appearance() {
  const { family, variant } = currentTheme();
  const fam = h(
    'select',
    { id: 'theme-family' },
    families().map((f) => h('option', { value: f.id, selected: f.id === family }, f.name)),
  );
  fam.addEventListener('change', () => setTheme({ family: fam.value }));
  const group = h('div', { class: 'chips', role: 'radiogroup', 'aria-label': 'Variant' });
  for (const [v, t] of VARIANTS) {
    const b = h(
      'button',
      {
        type: 'button',
        class: 'chip',
        role: 'radio',
        'aria-checked': String(v === variant),
        onclick: () => {
          setTheme({ variant: v });
          for (const c of group.children) {
            const on = c === b;
            c.setAttribute('aria-checked', String(on));
          }
        },
      },
      t,
    );
    group.append(b);
  }
  return h(
    'section',
    { class: 'card', 'aria-labelledby': 'look-h' },
    h('h2', { id: 'look-h' }, 'Appearance'),
    h('p', { class: 'muted small' }, 'Kept in this browser only.'),
    h('div', { class: 'field' }, h('label', { for: 'theme-family' }, 'Theme'), fam),
    h(
      'div',
      { class: 'field' },
      h('span', { class: 'label', style: 'font-weight:600;font-size:.9rem' }, 'Variant'),
      group,
    ),
  );
}

function serverCard(ctx) {
  const info = h('dl', { class: 'kv' }, h('dt', null, 'Server'), h('dd', null, location.host));
  const card = h(
    'section',
    { class: 'card', 'aria-labelledby': 'srv-h' },
    h('h2', { id: 'srv-h' }, 'This server'),
    info,
    h(
      'div',
      { class: 'row' },
      h(
        'button',
        {
          type: 'button',
          class: 'btn danger',
          onclick: async () => {
            if (
              await confirmDialog({
                title: 'Sign out?',
                message: 'The server token and your user session are removed from this browser.',
                confirmLabel: 'Sign out',
              })
            )
              ctx.signOut();
          },
        },
        'Sign out',
      ),
    ),
  );
  Promise.allSettled([api('/api/ping'), api('/api/mode')]).then(([ping, mode]) => {
    if (!ctx.alive()) return;
    if (ping.status === 'fulfilled')
      info.append(h('dt', null, 'Version'), h('dd', null, `${ping.value.name} ${ping.value.version}`));
    if (mode.status === 'fulfilled')
      info.append(
        h('dt', null, 'Mode'),
        h('dd', null, mode.value.mode),
        h('dt', null, 'Data folder'),
        h('dd', { class: 'filename' }, mode.value.data_dir),
      );
  });
  return card;
}

async function tools(ctx, card) {
  const heading = card.firstChild;
  let checks;
  let bundled = null;
  try {
    checks = await api('/api/tools');
  } catch (e) {
    if (ctx.alive()) clear(card, heading, errorCard(`Could not check the tools: ${e.message}`));
    return;
  }
  try {
    bundled = await api('/api/tools/bundled');
  } catch (e) {
    if (!isMissingRoute(e)) bundled = { error: e.message };
  }
  if (!ctx.alive()) return;
  const names = [
    ...new Set(['ffmpeg', 'yt-dlp', 'whisper', ...Object.keys(checks).filter((k) => !k.endsWith('_source'))]),
  ];
  const info = bundled?.tools || {};
  const rows = names.map((name) => {
    const ok = checks[name] === true;
    const extra = info[name];
    const install = bundled?.supported
      ? h(
          'button',
          {
            type: 'button',
            class: 'btn small',
            onclick: async (e) => {
              const b = e.currentTarget;
              b.disabled = true;
              b.textContent = 'Installing…';
              try {
                const res = await api('/api/tools/install', { method: 'POST', body: { tool: name } });
                toast(`Installed ${name} at ${res.path}`, 'success');
                await tools(ctx, card);
              } catch (err) {
                toast(`Could not install ${name}: ${err.message}`, 'error');
                b.disabled = false;
                b.textContent = 'Install';
              }
            },
          },
          extra?.updateAvailable ? 'Update' : ok ? 'Reinstall' : 'Install',
        )
      : null;
    return h(
      'tr',
      null,
      h('td', null, h('strong', null, name)),
      h('td', null, badge(ok ? 'Available' : 'Missing', ok ? 'success' : 'error')),
      h('td', null, checks[`${name}_source`] || extra?.source || ''),
      h('td', { class: 'filename' }, extra?.version || '', extra?.path ? h('div', null, extra.path) : null),
      h('td', null, install),
    );
  });
  clear(
    card,
    heading,
    h(
      'div',
      { class: 'table-wrap' },
      h(
        'table',
        { class: 'simple stack-sm' },
        h(
          'thead',
          null,
          h(
            'tr',
            null,
            ['Tool', 'State', 'Source', 'Version', ''].map((t) => h('th', { scope: 'col' }, t)),
          ),
        ),
        h('tbody', null, rows),
      ),
    ),
    bundled && bundled.supported === false
      ? h('p', { class: 'muted small' }, 'This server cannot install tools by itself.')
      : null,
    bundled?.error ? h('p', { class: 'muted small' }, `Installed-tool details unavailable: ${bundled.error}`) : null,
  );
}

async function speech(ctx, card) {
  const heading = card.firstChild;
  let status;
  try {
    status = await api('/api/stt/status');
  } catch (e) {
    if (ctx.alive())
      clear(
        card,
        heading,
        isMissingRoute(e)
          ? emptyState('This server has no speech-to-text endpoints.')
          : errorCard(`Speech status unavailable: ${e.message}`),
      );
    return;
  }
  if (!ctx.alive()) return;
  const backends = (status.backends || []).map((b) =>
    h(
      'li',
      null,
      h(
        'div',
        { class: 'item' },
        h(
          'div',
          { class: 'grow' },
          h('div', { class: 'title' }, b.backend),
          h('div', { class: 'sub' }, h('span', null, b.reason)),
        ),
        badge(b.available ? 'Ready' : 'Unavailable', b.available ? 'success' : 'muted'),
      ),
    ),
  );
  const models = status.available_models || [];
  const rows = models.map((m) =>
    h(
      'tr',
      null,
      h('td', null, h('strong', null, m.name), h('div', { class: 'muted small' }, m.description)),
      h('td', null, m.backend),
      h('td', null, m.size_human),
      h('td', null, badge(m.downloaded ? 'Downloaded' : 'Not downloaded', m.downloaded ? 'success' : 'muted')),
      h(
        'td',
        null,
        m.downloaded
          ? h(
              'button',
              {
                type: 'button',
                class: 'btn small danger',
                onclick: async () => {
                  if (
                    !(await confirmDialog({
                      title: `Delete the model ${m.name}?`,
                      message: `${m.size_human} are freed; it can be downloaded again later.`,
                      confirmLabel: 'Delete',
                      danger: true,
                    }))
                  )
                    return;
                  try {
                    await api('/api/stt/models/delete', { method: 'POST', body: { model: m.name } });
                    toast(`Deleted ${m.name}`, 'success');
                    await speech(ctx, card);
                  } catch (err) {
                    toast(err.message, 'error');
                  }
                },
              },
              'Delete',
            )
          : h(
              'button',
              {
                type: 'button',
                class: 'btn small',
                onclick: async (e) => {
                  const b = e.currentTarget;
                  b.disabled = true;
                  b.textContent = 'Downloading…';
                  try {
                    await api('/api/stt/models/download', { method: 'POST', body: { model: m.name } });
                    toast(`Downloaded ${m.name}`, 'success');
                    await speech(ctx, card);
                  } catch (err) {
                    toast(`Download failed: ${err.message}`, 'error');
                    b.disabled = false;
                    b.textContent = 'Download';
                  }
                },
              },
              'Download',
            ),
      ),
    ),
  );
  clear(
    card,
    heading,
    h(
      'p',
      null,
      'Active backend: ',
      h('strong', null, status.active_backend || 'none'),
      h('span', { class: 'muted' }, ` · default model ${status.default_model || ''}`),
    ),
    h('ul', { class: 'list' }, backends),
    h('h3', null, 'Models'),
    h(
      'div',
      { class: 'table-wrap' },
      h(
        'table',
        { class: 'simple stack-sm' },
        h(
          'thead',
          null,
          h(
            'tr',
            null,
            ['Model', 'Backend', 'Size', 'State', ''].map((t) => h('th', { scope: 'col' }, t)),
          ),
        ),
        h('tbody', null, rows),
      ),
    ),
  );
}
