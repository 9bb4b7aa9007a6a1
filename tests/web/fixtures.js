// Fixture data directory: a few drafts in different states, the clarification lists, and media.
import { draftFile } from './helpers.js';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const HOSTILE = `
## Notes
<img src="x" onerror="window.__pwned = 1">
<script>window.__pwned = 2</script>
[click me](javascript:window.__pwned=3)
<a href="https://example.invalid/" onclick="window.__pwned=4">plain link</a>

Some **bold** text and a list:

- one
- two
`;

export function baseFiles() {
  return {
    'DRAFTS/ALPHA_IDEA.md': draftFile({
      title: 'Alpha idea',
      tags: 'ai, tools',
      date: '2025-01-10',
      scores: { Utility: 7, 'Ease to Create': 4 },
      extra: HOSTILE,
    }),
    'DRAFTS/BETA_REVIEW.md': draftFile({ title: 'Beta review', status: 'Review', tags: 'video', date: '2025-02-01' }),
    'DRAFTS/GAMMA.md':
      '# Gamma rejected\n**Date:** 2024-12-24\n**Status:** Rejected\n**Tags:** AI\n\nNo scorecard here.\n',
    'NEEDCLARIFICATION.md':
      '# NEED CLARIFICATION\n**Status:** Awaiting Input\n\nThe following fragments need elaboration:\n\n- [ ] buy milk for the robot\n- [ ] a ledger for ideas\n',
    'clarified.md': '\n## An earlier fragment, now clear\n(Processed via Orrery)\n\n',
  };
}

/** A short WebM clip (with sound) and a JPEG thumbnail made by ffmpeg, or null without ffmpeg. */
export function makeMedia() {
  const dir = mkdtempSync(join(tmpdir(), 'zh-media-'));
  try {
    const clip = join(dir, 'clip.webm');
    execFileSync('ffmpeg', [
      '-loglevel',
      'error',
      '-f',
      'lavfi',
      '-i',
      'testsrc=size=320x180:rate=15:duration=8',
      '-f',
      'lavfi',
      '-i',
      'sine=frequency=440:duration=8',
      '-c:v',
      'libvpx',
      '-b:v',
      '400k',
      '-c:a',
      'libvorbis',
      '-shortest',
      clip,
    ]);
    const thumb = join(dir, 'clip.jpg');
    execFileSync('ffmpeg', [
      '-loglevel',
      'error',
      '-f',
      'lavfi',
      '-i',
      'testsrc=size=320x180',
      '-frames:v',
      '1',
      thumb,
    ]);
    return { clip: readFileSync(clip), thumb: readFileSync(thumb) };
  } catch {
    return null;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}
