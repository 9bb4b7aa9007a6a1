// Markdown to safe HTML: marked renders, DOMPurify removes scripts, event handlers, javascript:
// links and anything else active. Both libraries are local copies (vendor/), loaded on demand.

let libs = null;
function load() {
  libs ||= Promise.all([import('../vendor/marked.js'), import('../vendor/purify.js')]).then(([m, p]) => {
    const purify = p.default;
    // Links in a draft open outside the dashboard and tell the target nothing about it.
    purify.addHook('afterSanitizeAttributes', (node) => {
      if (node.tagName === 'A' && node.hasAttribute('href')) {
        node.setAttribute('target', '_blank');
        node.setAttribute('rel', 'noopener noreferrer');
      }
    });
    return { marked: m.marked, purify };
  });
  return libs;
}

// Event-handler attributes inside tags are renamed before the sanitiser parses the text: under
// the page's Content-Security-Policy merely parsing one is reported as a refused inline script.
// The sanitiser then drops the renamed attribute like any other handler.
const TAG = /<[a-z][^>]*>/gi;
const HANDLER = /([\s/"'])on[a-z]+\s*=/gi;
const RENAMED = 'data-removed-handler';

/** Renders Markdown into `el` (replacing its content). */
export async function renderMarkdown(el, text) {
  const { marked, purify } = await load();
  const html = marked
    .parse(String(text || ''), { gfm: true, breaks: false, async: false })
    .replace(TAG, (tag) => tag.replace(HANDLER, `$1${RENAMED}=`));
  el.innerHTML = purify.sanitize(html, {
    USE_PROFILES: { html: true },
    FORBID_TAGS: ['style', 'form', 'input', 'button', 'textarea', 'select'],
    FORBID_ATTR: ['style', RENAMED],
  });
}
