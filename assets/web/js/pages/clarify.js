// Clarification queue: fragments waiting for elaboration. Add one, clarify it, or turn it into a
// draft; the clarified fragments are shown below.

import { api } from '../api.js';
import { h, clear, icon, errorCard, emptyState, spinner, toast } from '../dom.js';
import { renderMarkdown } from '../markdown.js';
import { draftHref, fillDraft } from '../shared.js';

export default async function clarify(ctx) {
  ctx.setTitle('Clarify');
  const listBox = h('div', null, spinner());
  const doneBox = h('div', { class: 'markdown' }, spinner());

  const text = h('input', {
    id: 'clarify-new',
    autocomplete: 'off',
    placeholder: 'A fragment that needs more thought',
  });
  const addError = h('p', { class: 'form-error', role: 'alert' });
  const addForm = h(
    'form',
    { class: 'card', 'aria-labelledby': 'clar-add-h' },
    h('h2', { id: 'clar-add-h' }, 'Add a fragment'),
    h('div', { class: 'field' }, h('label', { for: 'clarify-new' }, 'Fragment'), text),
    addError,
    h('div', { class: 'row end' }, h('button', { type: 'submit', class: 'btn primary' }, icon('plus'), 'Add')),
  );
  addForm.addEventListener('submit', async (e) => {
    e.preventDefault();
    addError.textContent = '';
    if (!text.value.trim()) {
      addError.textContent = 'Write the fragment first';
      return;
    }
    try {
      await api('/api/clarification/add', { method: 'POST', body: { text: text.value.trim() } });
      text.value = '';
      toast('Added to the clarification queue', 'success');
      await load();
    } catch (err) {
      addError.textContent = err.message;
    }
  });

  ctx.main.append(
    h(
      'div',
      { class: 'page-head' },
      h('h1', null, 'Clarify'),
      h('p', { class: 'muted', style: 'margin:0' }, 'Fragments that need elaboration before they become drafts.'),
    ),
    addForm,
    h(
      'section',
      { class: 'card', 'aria-labelledby': 'clar-open-h' },
      h('h2', { id: 'clar-open-h' }, 'Waiting'),
      listBox,
    ),
    h(
      'section',
      { class: 'card', 'aria-labelledby': 'clar-done-h' },
      h('h2', { id: 'clar-done-h' }, 'Clarified'),
      doneBox,
    ),
  );

  async function load() {
    try {
      const [items, done] = await Promise.all([api('/api/clarification'), api('/api/clarified')]);
      if (!ctx.alive()) return;
      clear(
        listBox,
        items.length
          ? h(
              'ul',
              { class: 'list' },
              items.map((item, i) => h('li', null, itemView(item, i))),
            )
          : emptyState('Nothing waiting for clarification.'),
      );
      if (done.content && done.content.trim()) await renderMarkdown(doneBox, done.content);
      else clear(doneBox, emptyState('Nothing clarified yet.'));
    } catch (e) {
      if (ctx.alive()) {
        clear(listBox, errorCard(`Could not load the clarification queue: ${e.message}`));
        clear(doneBox);
      }
    }
  }

  function itemView(item, i) {
    const box = h('div', { class: 'item' });
    const forms = h('div');
    const show = (form) => {
      clear(forms, form);
      form.querySelector('input, textarea')?.focus();
    };
    clear(
      box,
      h('div', { class: 'grow' }, h('div', { style: 'overflow-wrap:anywhere' }, item || '(empty)'), forms),
      h(
        'div',
        { class: 'row' },
        h('button', { type: 'button', class: 'btn small', onclick: () => show(clarifyForm(item, i)) }, 'Clarify'),
        h('button', { type: 'button', class: 'btn small', onclick: () => show(toDraftForm(item, i)) }, 'Make draft'),
      ),
    );
    box.style.alignItems = 'flex-start';
    return box;
  }

  function clarifyForm(item, i) {
    const id = `clar-${i}`;
    const area = h('textarea', { id, rows: '3', required: true });
    const error = h('p', { class: 'form-error', role: 'alert' });
    const form = h(
      'form',
      { class: 'stack', style: 'margin-top:.6rem' },
      h('label', { for: id }, 'What it means'),
      area,
      error,
      h(
        'div',
        { class: 'row end' },
        h('button', { type: 'button', class: 'btn small', onclick: () => form.remove() }, 'Cancel'),
        h('button', { type: 'submit', class: 'btn primary small' }, 'Save clarification'),
      ),
    );
    form.addEventListener('submit', async (e) => {
      e.preventDefault();
      if (!area.value.trim()) {
        error.textContent = 'Write the clarification first';
        return;
      }
      try {
        await api('/api/clarification/save', {
          method: 'POST',
          body: { original: item, clarified: area.value.trim() },
        });
        toast('Clarified', 'success');
        await load();
      } catch (err) {
        error.textContent = err.message;
      }
    });
    return form;
  }

  function toDraftForm(item, i) {
    const title = h('input', {
      id: `td-title-${i}`,
      required: true,
      value: item.length > 80 ? `${item.slice(0, 77)}…` : item,
    });
    const tags = h('input', { id: `td-tags-${i}`, placeholder: 'ai, tools' });
    const pitch = h('input', { id: `td-pitch-${i}`, placeholder: 'One sentence summary' });
    const error = h('p', { class: 'form-error', role: 'alert' });
    const form = h(
      'form',
      { style: 'margin-top:.6rem' },
      h('div', { class: 'field' }, h('label', { for: `td-title-${i}` }, 'Title'), title),
      h('div', { class: 'field' }, h('label', { for: `td-tags-${i}` }, 'Tags'), tags),
      h('div', { class: 'field' }, h('label', { for: `td-pitch-${i}` }, 'Pitch'), pitch),
      error,
      h(
        'div',
        { class: 'row end' },
        h('button', { type: 'button', class: 'btn small', onclick: () => form.remove() }, 'Cancel'),
        h('button', { type: 'submit', class: 'btn primary small' }, 'Create draft'),
      ),
    );
    form.addEventListener('submit', async (e) => {
      e.preventDefault();
      if (!title.value.trim()) {
        error.textContent = 'Title is required';
        return;
      }
      try {
        const res = await api('/api/clarification/to-draft', {
          method: 'POST',
          body: { original: item, title: title.value.trim(), tags: tags.value.trim(), pitch: pitch.value.trim() },
        });
        await fillDraft(api, res.filename, { tags: tags.value });
        toast(`Draft created: ${res.filename}`, 'success');
        ctx.navigate(draftHref('drafts', res.filename));
      } catch (err) {
        error.textContent = err.message;
      }
    });
    return form;
  }

  await load();
}
