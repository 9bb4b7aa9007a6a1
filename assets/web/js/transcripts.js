// Transcripts on the draft page: which transcript belongs to which media file, the block that
// shows one with the backend and model that made it, and the Transcribe action for audio and
// video files that have none.

import { api } from './api.js';
import { h, icon, toast } from './dom.js';

const POLL_MS = 1500;

function encodeIdea(idea) {
  return idea.split('/').map(encodeURIComponent).join('/');
}

function stemOf(path) {
  const name = path.split('/').pop();
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}

/** The idea's transcripts ({file, media, origin, backend, model, job_id, text}); [] on failure. */
export async function loadTranscripts(idea) {
  try {
    return (await api(`/api/transcripts/${encodeIdea(idea)}`)).transcripts || [];
  } catch {
    return [];
  }
}

/**
 * The transcripts that belong under the media file at rel (relative to the idea's folder): those
 * made from it, or from audio extracted from it; a transcript without a job record goes under the
 * original file of the same name.
 */
export function transcriptsOf(transcripts, rel) {
  return transcripts.filter((t) => {
    if (t.origin) return t.origin === rel;
    if (t.media) return t.media === rel;
    return rel.startsWith('original/') && stemOf(rel) === stemOf(t.file);
  });
}

/** Whether some transcript was made from the file at rel (directly or through extraction). */
export function hasTranscript(transcripts, rel) {
  return transcriptsOf(transcripts, rel).length > 0 || transcripts.some((t) => t.media === rel);
}

/** One transcript: what made it, then its text. */
export function transcriptBlock(t) {
  const madeBy = t.backend ? `${t.backend}${t.model ? ` · model ${t.model}` : ''}` : 'made outside a recorded job';
  return h(
    'div',
    { class: 'transcript', 'aria-label': `Transcript ${t.file}` },
    h(
      'div',
      { class: 'sub' },
      h('span', { class: 'title' }, 'Transcript'),
      h('span', { class: 'transcript-by' }, madeBy),
      h('span', null, t.file),
    ),
    h('p', { class: 'transcript-text' }, t.text.trim() ? t.text.trim() : 'The recognition heard nothing.'),
  );
}

/**
 * The Transcribe button for a media file: queues a transcription, follows the job, and calls
 * done() when it has finished so the list can show the transcript.
 */
export function transcribeButton(idea, rel, name, { alive, done }) {
  const button = h(
    'button',
    { type: 'button', class: 'btn small', 'aria-label': `Transcribe ${name}` },
    icon('mic'),
    'Transcribe',
  );
  button.addEventListener('click', async () => {
    button.disabled = true;
    button.lastChild.textContent = 'Queued…';
    try {
      const { job_id: id } = await api('/api/media/transcribe', { method: 'POST', body: { idea, file: rel } });
      toast(`Transcription of ${name} queued`, 'info');
      for (;;) {
        await new Promise((r) => setTimeout(r, POLL_MS));
        if (!alive()) return;
        const job = await api(`/api/jobs/${id}`);
        if (job.status === 'running') button.lastChild.textContent = 'Transcribing…';
        if (job.status === 'done') {
          toast(`Transcribed ${name}`, 'success');
          break;
        }
        if (job.status === 'failed') {
          toast(`Could not transcribe ${name}: ${job.error}`, 'error', 8000);
          break;
        }
      }
      await done();
    } catch (e) {
      toast(`Could not transcribe ${name}: ${e.message}`, 'error');
      button.disabled = false;
      button.lastChild.textContent = 'Transcribe';
    }
  });
  return button;
}
