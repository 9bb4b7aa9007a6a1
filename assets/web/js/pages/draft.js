// One draft (or package): rendered Markdown, scorecard bars, tags, media with players and the
// file list (each transcript under its media file, a Transcribe action for the others), editing,
// scoring, promote/archive/trash, and — when user accounts exist — comments and sharing.

import { api, upload, mediaLinks, downloadMedia, downloadFile, getSession } from '../api.js';
import {
  h,
  clear,
  badge,
  draftTone,
  icon,
  errorCard,
  emptyState,
  spinner,
  toast,
  confirmDialog,
  humanSize,
  parseScorecard,
  scoreBar,
  stem,
} from '../dom.js';
import { renderMarkdown } from '../markdown.js';
import { collaboration } from '../collab.js';
import { historyCard } from '../components/history-panel.js';
import { loadTranscripts, transcriptsOf, hasTranscript, transcriptBlock, transcribeButton } from '../transcripts.js';

const SCORES = [
  ['ease', 'Ease to Create'],
  ['profitability', 'Profitability'],
  ['personal_want', 'Personal Want'],
  ['viral', 'Viral Potential'],
  ['utility', 'Utility'],
];
const VIDEO = /\.(mp4|mkv|webm|avi|mov|flv|m4v|ogv)$/i;
const AUDIO = /\.(mp3|m4a|wav|ogg|opus|flac|aac|oga)$/i;
const IMAGE = /\.(jpe?g|png|gif|webp|svg|bmp)$/i;

export default async function draftPage(ctx) {
  const isPackage = ctx.section === 'packages';
  const filename = ctx.params[0] || '';
  const listRoute = isPackage ? '/api/packages' : '/api/drafts';
  const back = h('a', { href: `#/${ctx.section}`, class: 'btn link' }, icon('back'), isPackage ? 'Packages' : 'Drafts');
  ctx.main.append(h('div', { class: 'row' }, back));
  const body = h('div', null, spinner('Loading draft'));
  ctx.main.append(body);

  let draft;
  try {
    const list = await api(listRoute);
    draft = list.find((d) => d.filename === filename);
  } catch (e) {
    ctx.setTitle(filename);
    clear(body, h('h1', null, filename), errorCard(`Could not load the draft: ${e.message}`));
    return;
  }
  if (!ctx.alive()) return;
  if (!draft) {
    ctx.setTitle('Not found');
    clear(
      body,
      h('h1', null, 'Not found'),
      errorCard(
        `There is no ${isPackage ? 'package' : 'draft'} named “${filename}”. It may have been archived or trashed.`,
      ),
    );
    return;
  }
  ctx.setTitle(draft.title);
  const idea = stem(draft.filename);
  let editing = false;
  let dirty = false;
  ctx.setLeaveGuard(
    (unloading) => !dirty || (unloading ? false : window.confirm('Leave without saving your changes?')),
  );

  const header = h('header');
  const docCard = h('section', { class: 'card', 'aria-label': 'Document' });
  const scoreCard = h('section', { class: 'card', 'aria-labelledby': 'score-h' });
  const mediaCard = h('section', { class: 'card', 'aria-labelledby': 'media-h' });
  const collabBox = h('div');
  const history = historyCard({
    kind: isPackage ? 'package' : 'draft',
    filename,
    currentText: () => draft.content || '',
    onRestored: () => reload(),
    alive: ctx.alive,
  });
  docCard.classList.add('doc');
  clear(
    body,
    header,
    h(
      'div',
      { class: 'draft-layout' },
      docCard,
      h('aside', { class: 'side' }, scoreCard),
      h('div', { class: 'stack rest' }, mediaCard, history.card, collabBox),
    ),
  );

  async function reload() {
    const list = await api(listRoute);
    const fresh = list.find((d) => d.filename === filename);
    if (!fresh) {
      ctx.navigate(ctx.section);
      return;
    }
    draft = fresh;
    if (ctx.alive()) {
      renderHeader();
      if (!editing) renderDoc();
      renderScores();
    }
  }

  function renderHeader() {
    const actions = h('div', { class: 'actions' });
    if (!isPackage) {
      actions.append(
        h('button', { type: 'button', class: 'btn', onclick: () => startEdit() }, icon('edit'), 'Edit'),
        h('button', { type: 'button', class: 'btn', onclick: () => act('promote') }, 'Promote'),
        h('button', { type: 'button', class: 'btn', onclick: () => act('archive') }, 'Archive'),
        h('button', { type: 'button', class: 'btn danger', onclick: () => act('delete') }, icon('trash'), 'Trash'),
      );
    }
    const exportAs = (format, label) =>
      h(
        'button',
        {
          type: 'button',
          class: 'btn',
          onclick: () =>
            downloadFile(
              `/api/export/draft?filename=${encodeURIComponent(draft.filename)}&format=${format}`,
              `${draft.filename}`,
            ).catch((e) => toast(e.message, 'error')),
        },
        icon('download'),
        label,
      );
    actions.append(exportAs('md', 'Markdown'), exportAs('html', 'Web page'));
    clear(
      header,
      h('div', { class: 'page-head' }, h('h1', null, draft.title || 'Untitled'), actions),
      h(
        'div',
        { class: 'meta' },
        badge(draft.status || 'Draft', draftTone(draft.status)),
        draft.date ? h('span', null, draft.date) : null,
        draft.is_scored ? h('span', { class: 'count' }, icon('star'), 'Scored') : null,
        draft.has_media
          ? h(
              'span',
              { class: 'count' },
              icon('media'),
              `${draft.media_count} file${draft.media_count === 1 ? '' : 's'}`,
            )
          : null,
        draft.is_uncertain ? badge('Uncertain interpretation', 'error') : null,
        h('span', { class: 'filename' }, draft.filename),
      ),
      (draft.tags || []).length
        ? h(
            'div',
            { class: 'tags', 'aria-label': 'Tags' },
            draft.tags.map((t) => h('span', { class: 'tag' }, t)),
          )
        : null,
    );
  }

  function renderDoc() {
    const target = h('div', { class: 'markdown' }, spinner('Rendering'));
    clear(docCard, target);
    renderMarkdown(target, draft.content).catch((e) => clear(target, errorCard(`Could not render: ${e.message}`)));
  }

  function startEdit() {
    if (editing) return;
    editing = true;
    const area = h('textarea', { class: 'editor', 'aria-label': 'Markdown text', spellcheck: 'true' });
    area.value = draft.content;
    const status = h('span', { class: 'muted small', 'aria-live': 'polite' });
    const save = h('button', { type: 'submit', class: 'btn primary' }, 'Save');
    const cancel = h('button', { type: 'button', class: 'btn' }, 'Cancel');
    const form = h(
      'form',
      null,
      h('h2', null, 'Edit Markdown'),
      area,
      h(
        'div',
        { class: 'row end', style: 'margin-top:.6rem' },
        status,
        h('span', { class: 'spacer' }),
        h('span', { class: 'hint' }, 'Ctrl+S saves'),
        cancel,
        save,
      ),
    );
    area.addEventListener('input', () => {
      dirty = area.value !== draft.content;
      status.textContent = dirty ? 'Unsaved changes' : '';
    });
    area.addEventListener('keydown', (e) => {
      if ((e.ctrlKey || e.metaKey) && e.key === 's') {
        e.preventDefault();
        form.requestSubmit();
      }
    });
    cancel.addEventListener('click', async () => {
      if (
        dirty &&
        !(await confirmDialog({
          title: 'Discard changes?',
          message: 'Your edits to this draft will be lost.',
          confirmLabel: 'Discard',
          danger: true,
        }))
      )
        return;
      editing = false;
      dirty = false;
      renderDoc();
    });
    form.addEventListener('submit', async (e) => {
      e.preventDefault();
      save.disabled = true;
      status.textContent = 'Saving…';
      try {
        await api('/api/drafts/save', { method: 'POST', body: { filename: draft.filename, content: area.value } });
        dirty = false;
        editing = false;
        toast('Draft saved', 'success');
        await reload();
        renderDoc();
      } catch (err) {
        status.textContent = `Save failed: ${err.message}`;
      } finally {
        save.disabled = false;
      }
    });
    clear(docCard, form);
    area.focus();
  }

  async function act(kind) {
    const texts = {
      promote: [
        'Promote this draft?',
        `A package “PKG_${draft.filename}” is written and the draft's status becomes Approved.`,
        'Promote',
        false,
      ],
      archive: [
        'Archive this draft?',
        'It leaves the drafts list and is kept in the archive folder on the server.',
        'Archive',
        false,
      ],
      delete: [
        'Move this draft to the trash?',
        'It leaves the drafts list and is kept in the trash folder on the server. Its media stay.',
        'Move to trash',
        true,
      ],
    }[kind];
    if (kind === 'promote') {
      // Promoting again replaces the package's text: say so (its current text stays in the history).
      const packages = await api('/api/packages').catch(() => []);
      if (packages.some((p) => p.filename === `PKG_${draft.filename}`)) {
        texts[0] = 'Replace the package?';
        texts[1] = `The package “PKG_${draft.filename}” exists already. Promoting again replaces its text; the text it has now stays in its history.`;
        texts[2] = 'Replace package';
      }
    }
    if (!(await confirmDialog({ title: texts[0], message: texts[1], confirmLabel: texts[2], danger: texts[3] })))
      return;
    try {
      const res = await api(`/api/drafts/${kind}`, { method: 'POST', body: { filename: draft.filename } });
      if (kind === 'promote') {
        toast(`Promoted: ${res.package}`, 'success');
        await reload();
      } else {
        dirty = false;
        toast(kind === 'archive' ? 'Draft archived' : 'Draft moved to the trash', 'success');
        ctx.navigate('drafts');
      }
    } catch (e) {
      toast(`Could not ${kind === 'delete' ? 'trash' : kind} the draft: ${e.message}`, 'error');
    }
  }

  function renderScores() {
    const rows = parseScorecard(draft.content);
    const bars = rows.length
      ? h(
          'div',
          null,
          rows.map(([k, v, n]) =>
            h(
              'div',
              { class: 'score-row' },
              h('span', { class: 'k', title: k }, k),
              scoreBar(n ?? 0, n === null ? `${k}: not scored` : `${k}: ${v}`),
              h('span', { class: 'v', title: v }, n === null ? '–' : v),
            ),
          ),
        )
      : emptyState('This draft has no scorecard.');
    const parts = [h('h2', { id: 'score-h' }, 'Scorecard'), bars];
    if (!isPackage && draft.has_scorecard) {
      const current = new Map(rows.map(([k, , n]) => [k, n]));
      const inputs = SCORES.map(([field, label]) => {
        const id = `score-${field}`;
        const start = Math.max(0, Math.min(10, Math.round(current.get(label) ?? 5))); // unscored: middle
        const out = h('output', { for: id }, String(start));
        const input = h('input', {
          type: 'range',
          id,
          name: field,
          min: '0',
          max: '10',
          step: '1',
          value: String(start),
        });
        input.addEventListener('input', () => {
          out.textContent = input.value;
        });
        return [field, input, h('div', { class: 'slider' }, h('label', { for: id }, label), input, out)];
      });
      const submit = h('button', { type: 'submit', class: 'btn primary' }, 'Save scores');
      const form = h(
        'form',
        { 'aria-label': 'Score this draft' },
        h('h3', null, 'Score'),
        inputs.map((x) => x[2]),
        h('div', { class: 'row end' }, submit),
      );
      form.addEventListener('submit', async (e) => {
        e.preventDefault();
        const payload = { filename: draft.filename };
        for (const [field, input] of inputs) payload[field] = Number(input.value);
        submit.disabled = true;
        try {
          await api('/api/drafts/score', { method: 'POST', body: payload });
          toast('Scores saved', 'success');
          await reload();
        } catch (err) {
          toast(`Could not save the scores: ${err.message}`, 'error');
        } finally {
          submit.disabled = false;
        }
      });
      parts.push(form);
    }
    clear(scoreCard, ...parts);
  }

  async function renderMedia() {
    const heading = h('h2', { id: 'media-h' }, 'Media');
    clear(mediaCard, heading, spinner('Loading media'));
    let files;
    let transcripts;
    try {
      [files, transcripts] = await Promise.all([
        api(`/api/media/${idea.split('/').map(encodeURIComponent).join('/')}`).then((r) => r.files || []),
        loadTranscripts(idea),
      ]);
    } catch (e) {
      if (ctx.alive()) clear(mediaCard, heading, errorCard(`Could not list the media: ${e.message}`));
      return;
    }
    if (!ctx.alive()) return;
    const rel = (f) => (f.subdir ? `${f.subdir}/${f.name}` : f.name);
    const shown = files.filter((f) => VIDEO.test(f.name) || AUDIO.test(f.name) || IMAGE.test(f.name));
    let links;
    try {
      links = await mediaLinks(idea, shown.map(rel));
    } catch (e) {
      if (ctx.alive()) clear(mediaCard, heading, errorCard(`Could not list the media: ${e.message}`));
      return;
    }
    if (!ctx.alive()) return;
    const players = shown.map((f) => {
      const src = links[rel(f)];
      let el;
      if (VIDEO.test(f.name)) el = h('video', { controls: true, preload: 'metadata', src, 'aria-label': f.name });
      else if (AUDIO.test(f.name)) el = h('audio', { controls: true, preload: 'metadata', src, 'aria-label': f.name });
      else el = h('img', { src, alt: `Thumbnail ${f.name}`, loading: 'lazy' });
      return h('figure', null, el, h('figcaption', null, rel(f)));
    });
    const list = files.length
      ? h(
          'ul',
          { class: 'list files' },
          files.map((f) =>
            h(
              'li',
              null,
              h(
                'div',
                { class: 'item' },
                h(
                  'div',
                  { class: 'grow' },
                  h('div', { class: 'title' }, f.name),
                  h(
                    'div',
                    { class: 'sub' },
                    f.subdir ? h('span', null, f.subdir) : null,
                    h('span', null, humanSize(f.size)),
                    h('span', null, f.type),
                  ),
                ),
                !isPackage && (VIDEO.test(f.name) || AUDIO.test(f.name)) && !hasTranscript(transcripts, rel(f))
                  ? transcribeButton(idea, rel(f), f.name, { alive: ctx.alive, done: renderMedia })
                  : null,
                h(
                  'button',
                  {
                    type: 'button',
                    class: 'btn small',
                    'aria-label': `Download ${f.name}`,
                    onclick: () => downloadMedia(idea, rel(f), f.name).catch((e) => toast(e.message, 'error')),
                  },
                  icon('download'),
                ),
                isPackage
                  ? null
                  : h(
                      'button',
                      {
                        type: 'button',
                        class: 'btn small danger',
                        'aria-label': `Delete ${f.name}`,
                        onclick: () => removeFile(f),
                      },
                      icon('trash'),
                    ),
              ),
              transcriptsOf(transcripts, rel(f)).map(transcriptBlock),
            ),
          ),
        )
      : emptyState('No media for this idea yet.');
    clear(
      mediaCard,
      heading,
      players.length ? h('div', { class: 'media-grid' }, players) : null,
      list,
      isPackage ? null : uploader(),
    );
  }

  async function removeFile(f) {
    const rel = f.subdir ? `${f.subdir}/${f.name}` : f.name;
    if (
      !(await confirmDialog({
        title: `Delete ${f.name}?`,
        message: `The file ${rel} is removed from the server for good.`,
        confirmLabel: 'Delete',
        danger: true,
      }))
    )
      return;
    try {
      await api('/api/media/delete', { method: 'POST', body: { idea, file: rel } });
      toast(`Deleted ${f.name}`, 'success');
      await renderMedia();
      await reload();
    } catch (e) {
      toast(`Could not delete ${f.name}: ${e.message}`, 'error');
    }
  }

  function uploader() {
    const input = h('input', { type: 'file', id: 'draft-upload', class: 'sr-only' });
    const bar = h('progress', { max: '1', value: '0', hidden: true, 'aria-label': 'Upload progress' });
    const note = h('span', { class: 'muted small', 'aria-live': 'polite' });
    input.addEventListener('change', async () => {
      const file = input.files[0];
      if (!file) return;
      bar.hidden = false;
      bar.value = 0;
      note.textContent = `Uploading ${file.name}…`;
      try {
        const res = await upload(idea, file, (p) => {
          bar.value = p;
        }).promise;
        note.textContent = `Uploaded ${res.file?.filename || file.name}${res.queued_jobs ? ` · ${res.queued_jobs.length} jobs queued` : ''}`;
        await renderMedia();
        await reload();
      } catch (e) {
        note.textContent = `Upload failed: ${e.message}`;
      } finally {
        bar.hidden = true;
        input.value = '';
      }
    });
    return h(
      'div',
      { class: 'row', style: 'margin-top:.75rem' },
      input,
      h(
        'label',
        {
          for: 'draft-upload',
          class: 'btn',
          tabindex: '0',
          role: 'button',
          onkeydown: (e) => {
            if (e.key === 'Enter' || e.key === ' ') {
              e.preventDefault();
              input.click();
            }
          },
        },
        icon('upload'),
        'Add media',
      ),
      note,
      bar,
    );
  }

  renderHeader();
  renderDoc();
  renderScores();
  renderMedia();
  collaboration(ctx, collabBox, {
    entityType: isPackage ? 'package' : 'draft',
    entityId: draft.filename,
    signedIn: Boolean(getSession()),
  });
}
