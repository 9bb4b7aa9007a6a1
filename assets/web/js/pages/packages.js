// Packages: promoted drafts, listed like drafts (read-only).
import drafts from './drafts.js';

export default function packages(ctx) {
  return drafts(ctx, 'packages');
}
