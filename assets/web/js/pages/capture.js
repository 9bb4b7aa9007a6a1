// Capture: a new draft, a link to download under an idea, a media upload with progress, and an
// import by drag and drop: our own Markdown draft files, or other notes apps' exports with a
// report per file.

import { api, upload, getToken, ApiError } from '../api.js';
import { h, clear, icon, toast, humanSize, stem } from '../dom.js';
import { createDraft, draftHref } from '../shared.js';
import { sharedCapture } from '../share.js';

export default async function capture(ctx) {
  ctx.setTitle('Capture');
  let drafts = [];
  const ideaList = h('datalist', { id: 'idea-list' });
  async function loadDrafts() {
    try {
      drafts = await api('/api/drafts');
      clear(
        ideaList,
        drafts.map((d) => h('option', { value: d.title }, d.filename)),
      );
    } catch {
      drafts = [];
    }
  }

  /** The idea folder for a typed title: an existing draft's name, or a new draft made for it. */
  async function resolveIdea(text) {
    const t = text.trim();
    const lower = t.toLowerCase();
    const found = drafts.find(
      (d) =>
        String(d.title).toLowerCase() === lower ||
        stem(d.filename).toLowerCase() === lower ||
        d.filename.toLowerCase() === lower,
    );
    if (found) return { idea: stem(found.filename), filename: found.filename, created: false };
    const filename = await createDraft(api, { title: t });
    await loadDrafts();
    return { idea: stem(filename), filename, created: true };
  }

  function ideaField(id) {
    const input = h('input', {
      id,
      list: 'idea-list',
      autocomplete: 'off',
      placeholder: 'Existing draft or a new title',
    });
    const hint = h('span', { class: 'hint', id: `${id}-hint` }, 'Pick a draft, or type a new title to create one.');
    input.setAttribute('aria-describedby', `${id}-hint`);
    input.addEventListener('input', () => {
      const v = input.value.trim().toLowerCase();
      if (!v) {
        hint.textContent = 'Pick a draft, or type a new title to create one.';
        return;
      }
      const found = drafts.find((d) => String(d.title).toLowerCase() === v || stem(d.filename).toLowerCase() === v);
      hint.textContent = found
        ? `Goes to the draft ${found.filename}`
        : `A new draft “${input.value.trim()}” will be created`;
    });
    return { input, el: h('div', { class: 'field' }, h('label', { for: id }, 'Idea'), input, hint) };
  }

  function result(tone, ...content) {
    return h(
      'div',
      { class: 'notice result', style: `--tone: var(--${tone})`, role: tone === 'error' ? 'alert' : 'status' },
      ...content,
    );
  }

  // New draft
  const dTitle = h('input', { id: 'cap-title', autocomplete: 'off', placeholder: 'What is this idea about?' });
  const dContent = h('textarea', { id: 'cap-content', rows: '3', placeholder: 'Notes or details (optional)' });
  const dTags = h('input', { id: 'cap-tags', autocomplete: 'off', placeholder: 'Comma-separated tags (optional)' });
  const dOut = h('div');
  const dForm = h(
    'form',
    { class: 'card', 'aria-labelledby': 'cap-d-h' },
    h('h2', { id: 'cap-d-h' }, 'New draft'),
    h('div', { class: 'field' }, h('label', { for: 'cap-title' }, 'Title'), dTitle),
    h('div', { class: 'field' }, h('label', { for: 'cap-content' }, 'Notes'), dContent),
    h('div', { class: 'field' }, h('label', { for: 'cap-tags' }, 'Tags'), dTags),
    h('div', { class: 'row end' }, h('button', { type: 'submit', class: 'btn primary' }, icon('plus'), 'Create draft')),
    dOut,
  );
  dForm.addEventListener('submit', async (e) => {
    e.preventDefault();
    if (!dTitle.value.trim()) {
      clear(dOut, result('error', 'Title is required'));
      dTitle.focus();
      return;
    }
    const btn = dForm.querySelector('button[type=submit]');
    btn.disabled = true;
    try {
      const filename = await createDraft(api, {
        title: dTitle.value.trim(),
        tags: dTags.value.trim(),
        content: dContent.value,
      });
      clear(dOut, result('success', 'Draft created: ', h('a', { href: draftHref('drafts', filename) }, filename)));
      dTitle.value = '';
      dTags.value = '';
      dContent.value = '';
      loadDrafts();
    } catch (err) {
      clear(dOut, result('error', `Could not create the draft: ${err.message}`));
    } finally {
      btn.disabled = false;
    }
  });

  // Link
  const lIdea = ideaField('cap-link-idea');
  const lUrl = h('input', {
    id: 'cap-url',
    type: 'url',
    autocomplete: 'off',
    placeholder: 'https://example.com/watch?v=…',
  });
  const lOut = h('div');
  const lForm = h(
    'form',
    { class: 'card', 'aria-labelledby': 'cap-l-h' },
    h('h2', { id: 'cap-l-h' }, 'Process a link'),
    h(
      'p',
      { class: 'muted small' },
      'The link goes into the draft at once. The server downloads its video or audio, transcribes and tags it; a page without media is kept as a bookmark with its title and text.',
    ),
    lIdea.el,
    h('div', { class: 'field' }, h('label', { for: 'cap-url' }, 'Link'), lUrl),
    h('div', { class: 'row end' }, h('button', { type: 'submit', class: 'btn primary' }, icon('link'), 'Process link')),
    lOut,
  );
  lForm.addEventListener('submit', async (e) => {
    e.preventDefault();
    if (!lUrl.value.trim()) {
      clear(lOut, result('error', 'A link is required'));
      return;
    }
    if (!lIdea.input.value.trim()) {
      clear(lOut, result('error', 'Give this idea a title first'));
      lIdea.input.focus();
      return;
    }
    const btn = lForm.querySelector('button[type=submit]');
    btn.disabled = true;
    try {
      const { idea, filename, created } = await resolveIdea(lIdea.input.value);
      const res = await api('/api/media/ingest', { method: 'POST', body: { url: lUrl.value.trim(), idea } });
      clear(
        lOut,
        result(
          'success',
          res.job_id === null || res.job_id === undefined
            ? 'Accepted, but the server has no job queue running.'
            : h(
                'span',
                null,
                'Queued for processing: ',
                h('a', { href: `#/jobs/${res.job_id}` }, `job #${res.job_id}`),
              ),
          created ? h('span', null, ' · new draft ', h('a', { href: draftHref('drafts', filename) }, filename)) : null,
        ),
      );
      lUrl.value = '';
    } catch (err) {
      clear(lOut, result('error', `Could not queue the link: ${err.message}`));
    } finally {
      btn.disabled = false;
    }
  });

  // Upload
  const uIdea = ideaField('cap-up-idea');
  const uFile = h('input', { id: 'cap-file', type: 'file', multiple: true, class: 'sr-only' });
  const uChosen = h('span', { class: 'muted small' }, 'No file chosen');
  const uBar = h('progress', { max: '1', value: '0', 'aria-label': 'Upload progress', hidden: true });
  const uPct = h('span', { class: 'small', 'aria-live': 'off' });
  const uCancel = h('button', { type: 'button', class: 'btn small', hidden: true }, 'Cancel');
  const uOut = h('div');
  // Before anything is uploaded: whether speech in audio and video will be transcribed.
  const uSpeech = h('div', { id: 'cap-speech', class: 'small' });
  async function loadSpeechState() {
    let message = '';
    let ready = false;
    try {
      const [cfg, stt] = await Promise.all([api('/api/config'), api('/api/stt/status')]);
      if (cfg.auto_transcribe === false) {
        message = 'Speech will not be transcribed: automatic transcription is off (Settings → Processing).';
      } else if (stt.transcription && !stt.transcription.ready) {
        message = `Speech will not be transcribed. ${stt.transcription.message}`;
      } else {
        ready = true;
        message = 'Speech in audio and video files will be transcribed and tagged.';
      }
    } catch {
      clear(uSpeech);
      return;
    }
    clear(
      uSpeech,
      h(
        'div',
        { class: 'notice', role: 'status', style: `--tone: var(--${ready ? 'success' : 'warning'})` },
        message,
        ready ? null : [' ', h('a', { href: '#/settings/speech-models' }, 'Open Settings → Speech models')],
      ),
    );
  }
  let chosen = [];
  let current = null;
  const setChosen = (files) => {
    chosen = [...files];
    uChosen.textContent = chosen.length
      ? chosen.map((f) => `${f.name} (${humanSize(f.size)})`).join(', ')
      : 'No file chosen';
  };
  uFile.addEventListener('change', () => setChosen(uFile.files));
  const uDrop = dropzone('Drop media files here', (files) => setChosen(files), [
    h(
      'label',
      {
        for: 'cap-file',
        class: 'btn small',
        tabindex: '0',
        role: 'button',
        onkeydown: (e) => {
          if (e.key === 'Enter' || e.key === ' ') {
            e.preventDefault();
            uFile.click();
          }
        },
      },
      icon('upload'),
      'Choose files',
    ),
    uFile,
  ]);
  const uForm = h(
    'form',
    { class: 'card', 'aria-labelledby': 'cap-u-h' },
    h('h2', { id: 'cap-u-h' }, 'Upload media'),
    h('p', { class: 'muted small' }, 'Videos are followed by audio extraction and a thumbnail. Up to 500 MB per file.'),
    uSpeech,
    uIdea.el,
    uDrop,
    h('p', { class: 'small' }, uChosen),
    h('div', { class: 'row' }, uBar, uPct),
    h(
      'div',
      { class: 'row end' },
      uCancel,
      h('button', { type: 'submit', class: 'btn primary' }, icon('upload'), 'Upload'),
    ),
    uOut,
  );
  uCancel.addEventListener('click', () => current?.abort());
  uForm.addEventListener('submit', async (e) => {
    e.preventDefault();
    if (!chosen.length) {
      clear(uOut, result('error', 'Choose a file first'));
      return;
    }
    if (!uIdea.input.value.trim()) {
      clear(uOut, result('error', 'Give this idea a title first'));
      uIdea.input.focus();
      return;
    }
    const btn = uForm.querySelector('button[type=submit]');
    btn.disabled = true;
    clear(uOut);
    try {
      const { idea, filename } = await resolveIdea(uIdea.input.value);
      for (const file of chosen) {
        uBar.hidden = false;
        uBar.value = 0;
        uCancel.hidden = false;
        uPct.textContent = `${file.name}: 0%`;
        current = upload(idea, file, (p) => {
          uBar.value = p;
          uPct.textContent = `${file.name}: ${Math.round(p * 100)}%`;
        });
        const res = await current.promise;
        uOut.append(
          result(
            'success',
            `Uploaded ${res.file?.filename || file.name} (${res.file?.size_human || humanSize(file.size)}) to `,
            h('a', { href: draftHref('drafts', filename) }, filename),
            res.queued_jobs?.length
              ? h(
                  'span',
                  null,
                  ' · jobs ',
                  res.queued_jobs.map((id, i) => [i ? ', ' : '', h('a', { href: `#/jobs/${id}` }, `#${id}`)]),
                )
              : null,
          ),
        );
        // The server says when this file's speech will not be transcribed, and what to do.
        if (res.transcription && !res.transcription.ready) {
          uOut.append(result('warning', `${file.name}: speech not transcribed. ${res.transcription.message}`));
        }
      }
      setChosen([]);
      uFile.value = '';
    } catch (err) {
      uOut.append(result('error', `Upload failed: ${err.message}`));
    } finally {
      btn.disabled = false;
      uBar.hidden = true;
      uCancel.hidden = true;
      uPct.textContent = '';
      current = null;
    }
  });

  // Import
  const iFile = h('input', {
    id: 'cap-import',
    type: 'file',
    multiple: true,
    accept: '.md,text/markdown',
    class: 'sr-only',
  });
  const iFormat = h(
    'select',
    { id: 'cap-import-format' },
    h('option', { value: 'drafts' }, 'Draft files of this app (.md)'),
    h('option', { value: 'auto' }, 'Another notes app (recognised by content)'),
    h('option', { value: 'markdown' }, 'Markdown notes (.md files or a .zip of a folder)'),
    h('option', { value: 'enex' }, 'Evernote export (.enex)'),
    h('option', { value: 'keep' }, 'Google Keep export (Takeout .zip)'),
    h('option', { value: 'text' }, 'Plain-text notes (.txt, one note per file)'),
  );
  const iHint = h('p', { class: 'muted small', id: 'cap-import-hint' });
  const iOut = h('div');
  const fromOtherApp = () => iFormat.value !== 'drafts';
  function showFormat() {
    iFile.accept = fromOtherApp() ? '.zip,.enex,.json,.md,.markdown,.txt' : '.md,text/markdown';
    iHint.textContent = fromOtherApp()
      ? 'Each note becomes a new draft with its title, tags, date and attachments; nothing is overwritten.'
      : 'Drop Markdown (.md) draft files. Drafts that already exist are never overwritten.';
    chooseLabel.lastChild.textContent = fromOtherApp() ? 'Choose export files' : 'Choose .md files';
  }
  iFormat.addEventListener('change', showFormat);

  /** Sends one export file to the server's note import; answers its report. */
  async function importExport(file, format) {
    const form = new FormData();
    form.append('format', format);
    form.append('file', file, file.name);
    const headers = { Accept: 'application/json' };
    const t = getToken();
    if (t) headers.Authorization = `Bearer ${t}`;
    let res;
    try {
      res = await fetch('/api/import/notes', { method: 'POST', headers, body: form, cache: 'no-store' });
    } catch {
      throw new ApiError(0, 'The server cannot be reached', null);
    }
    let data = null;
    try {
      data = await res.json();
    } catch {
      /* not JSON */
    }
    if (!res.ok) throw new ApiError(res.status, data?.error || `HTTP ${res.status}`, data);
    return data;
  }

  /** The per-file report of one export: what became which draft, what was skipped and why. */
  function importReport(file, res) {
    const rows = (res.files || []).map((f) =>
      h(
        'li',
        { class: f.draft ? 'imported' : 'skipped' },
        h('span', { class: 'mono-text' }, f.source),
        f.draft
          ? [' → ', h('a', { href: draftHref('drafts', f.draft) }, f.draft)]
          : h('span', { class: 'muted' }, ` skipped: ${f.reason}`),
      ),
    );
    const list = h('ul', { class: 'import-report small' }, rows.slice(0, 500));
    return h(
      'div',
      null,
      result(
        res.imported ? 'success' : 'warning',
        `${file.name}: imported ${res.imported} note${res.imported === 1 ? '' : 's'}`,
        res.skipped ? `, ${res.skipped} skipped` : '',
        '. ',
        h('a', { href: '#/drafts' }, 'Open drafts'),
      ),
      rows.length
        ? h(
            'details',
            { open: rows.length <= 20 },
            h('summary', null, `Report (${rows.length} file${rows.length === 1 ? '' : 's'})`),
            list,
            rows.length > 500 ? h('p', { class: 'muted small' }, `… and ${rows.length - 500} more`) : null,
          )
        : null,
    );
  }

  async function importFromOtherApp(files) {
    clear(iOut);
    if (!files.length) {
      iOut.append(result('error', 'No files'));
      return;
    }
    let total = 0;
    for (const file of files) {
      const pending = result('accent', `Importing ${file.name}…`);
      iOut.append(pending);
      try {
        const res = await importExport(file, iFormat.value);
        pending.replaceWith(importReport(file, res));
        total += res.imported;
      } catch (err) {
        pending.replaceWith(result('error', `${file.name}: import failed: ${err.message}`));
      }
    }
    if (total) toast(`Imported ${total} note${total === 1 ? '' : 's'}`, 'success');
    loadDrafts();
  }

  async function importFiles(files) {
    if (fromOtherApp()) {
      await importFromOtherApp([...files]);
      iFile.value = '';
      return;
    }
    const md = [...files].filter((f) => f.name.endsWith('.md'));
    const others = [...files].filter((f) => !f.name.endsWith('.md'));
    clear(iOut);
    if (others.length) iOut.append(result('warning', `Skipped (not .md): ${others.map((f) => f.name).join(', ')}`));
    if (!md.length) {
      if (!others.length) iOut.append(result('error', 'No files'));
      return;
    }
    try {
      const payload = await Promise.all(md.map(async (f) => ({ filename: f.name, content: await f.text() })));
      const res = await api('/api/import', { method: 'POST', body: { drafts: payload } });
      const skipped = md.length - res.count;
      iOut.append(
        result(
          res.count ? 'success' : 'warning',
          `Imported ${res.count} of ${md.length} draft file${md.length === 1 ? '' : 's'}.`,
          skipped ? ` ${skipped} skipped: a draft of that name exists already, or the file is empty.` : '',
          ' ',
          h('a', { href: '#/drafts' }, 'Open drafts'),
        ),
      );
      if (res.count) toast(`Imported ${res.count} draft${res.count === 1 ? '' : 's'}`, 'success');
      loadDrafts();
    } catch (err) {
      iOut.append(result('error', `Import failed: ${err.message}`));
    }
    iFile.value = '';
  }
  iFile.addEventListener('change', () => importFiles(iFile.files));
  const chooseLabel = h(
    'label',
    {
      for: 'cap-import',
      class: 'btn small',
      tabindex: '0',
      role: 'button',
      onkeydown: (e) => {
        if (e.key === 'Enter' || e.key === ' ') {
          e.preventDefault();
          iFile.click();
        }
      },
    },
    icon('upload'),
    'Choose .md files',
  );
  const iCard = h(
    'section',
    { class: 'card', 'aria-labelledby': 'cap-i-h' },
    h('h2', { id: 'cap-i-h' }, 'Import drafts'),
    h('div', { class: 'field' }, h('label', { for: 'cap-import-format' }, 'From'), iFormat),
    iHint,
    dropzone('Drop files here', importFiles, [chooseLabel, iFile]),
    iOut,
  );
  showFormat();

  ctx.main.append(
    h('div', { class: 'page-head' }, h('h1', null, 'Capture')),
    ideaList,
    h('div', { class: 'grid2' }, dForm, lForm, uForm, iCard),
  );
  // An item shared from another app fills the matching form.
  const shared = ctx.query ? sharedCapture(ctx.query) : null;
  if (shared?.kind === 'link') {
    lUrl.value = shared.url;
    lIdea.input.value = shared.title;
    lIdea.input.dispatchEvent(new Event('input'));
    (shared.title ? lUrl : lIdea.input).focus();
  } else if (shared?.kind === 'draft') {
    dTitle.value = shared.title;
    dContent.value = shared.notes;
    dTitle.focus();
  }
  await Promise.all([loadDrafts(), loadSpeechState()]);
}

function dropzone(text, onFiles, extra) {
  const zone = h('div', { class: 'dropzone' }, h('p', { style: 'margin:0 0 .5rem' }, text), ...extra);
  zone.addEventListener('dragover', (e) => {
    e.preventDefault();
    zone.classList.add('over');
  });
  zone.addEventListener('dragleave', () => zone.classList.remove('over'));
  zone.addEventListener('drop', (e) => {
    e.preventDefault();
    zone.classList.remove('over');
    if (e.dataTransfer?.files?.length) onFiles(e.dataTransfer.files);
  });
  return zone;
}
