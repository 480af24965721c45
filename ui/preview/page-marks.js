// The editor's marks in a block's displayed HTML, and the two forms a page is saved in.
// Works on the block's content element (the element whose inner HTML is the block's HTML).
// Everything here builds elements through the DOM; no text is ever parsed as HTML.

export const DELETED = 'data-preview-deleted';
export const DELETION_LABEL = 'data-preview-deletion-label';
export const DELETION_LABEL_CLASS = 'preview-image-deletion-label';
export const IMAGE_ID = 'data-preview-image-id';
export const EXPORT_SRC = 'data-export-src';
// Transient marks of the selection, the jump highlight and the shown alignment; never saved.
export const SELECTED = 'data-preview-selected';
export const HIGHLIGHT = 'data-preview-highlight';
export const ALIGNED = 'data-preview-align';

const REMOVED_ON_EXPORT = 'Removed on export';
const ALIGNMENTS = new Set(['left', 'center', 'right', 'justify']);
const KEEPS_EMPTY_CONTAINER = 'img, table, svg';

function deletedWrapperOf(content) {
  return [...content.children].find((child) => child.getAttribute(DELETED) === 'block') ?? null;
}

export function isBlockContentDeleted(content) {
  return deletedWrapperOf(content) !== null;
}

// All child nodes of the content into one wrapper that carries the deletion mark.
export function deleteBlockContent(content) {
  if (isBlockContentDeleted(content)) return;
  const wrapper = content.ownerDocument.createElement('div');
  wrapper.setAttribute(DELETED, 'block');
  wrapper.append(...content.childNodes);
  content.append(wrapper);
}

export function restoreBlockContent(content) {
  for (const wrapper of [...content.children]) {
    if (wrapper.getAttribute(DELETED) === 'block') wrapper.replaceWith(...wrapper.childNodes);
  }
}

export function imageIdOf(image) {
  return image.getAttribute(IMAGE_ID) ?? 'image';
}

export function isImageDeleted(image) {
  return image.getAttribute(DELETED) === 'image';
}

export function deleteImage(image) {
  if (isImageDeleted(image)) return;
  image.setAttribute(DELETED, 'image');
  const label = image.ownerDocument.createElement('span');
  label.className = DELETION_LABEL_CLASS;
  label.setAttribute(DELETION_LABEL, imageIdOf(image));
  label.textContent = REMOVED_ON_EXPORT;
  image.after(label);
}

export function restoreImage(image, content) {
  image.removeAttribute(DELETED);
  const id = imageIdOf(image);
  for (const label of [...content.querySelectorAll(`[${DELETION_LABEL}]`)]) {
    if (label.getAttribute(DELETION_LABEL) === id) label.remove();
  }
}

// The window's content policy does not allow style attributes, and the Markdown renderer aligns
// table cells with them: each element whose style asks for an alignment gets it as a mark that
// the page's own style sheet shows, whether or not the engine applied the attribute. The style
// is read by the CSS parser (CSSOM), never applied.
export function showAlignment(content) {
  const reader = content.ownerDocument.createElement('div');
  for (const element of content.querySelectorAll('[style]')) {
    reader.style.cssText = element.getAttribute('style');
    const alignment = reader.style.textAlign;
    if (ALIGNMENTS.has(alignment)) element.setAttribute(ALIGNED, alignment);
  }
}

function withoutTransientMarks(content) {
  const copy = content.cloneNode(true);
  for (const mark of [SELECTED, HIGHLIGHT, ALIGNED]) {
    for (const element of copy.querySelectorAll(`[${mark}]`)) element.removeAttribute(mark);
  }
  return copy;
}

// The HTML as displayed (inline image sources kept), without selection marks.
export function displayedHtml(content) {
  return withoutTransientMarks(content).innerHTML;
}

// The preview form: displayed HTML with each local image's stored source put back.
function previewForm(content) {
  const copy = withoutTransientMarks(content);
  for (const image of copy.querySelectorAll(`img[${EXPORT_SRC}]`)) {
    image.setAttribute('src', image.getAttribute(EXPORT_SRC));
    image.removeAttribute(EXPORT_SRC);
  }
  return copy;
}

// The export form: the preview form without what the user deleted, without the editor's
// image attributes, and without the containers that deleting left empty.
function exportForm(preview) {
  const copy = preview.cloneNode(true);
  for (const element of copy.querySelectorAll(`[${DELETED}], .${DELETION_LABEL_CLASS}`)) {
    element.remove();
  }
  for (const image of copy.querySelectorAll('img')) {
    image.removeAttribute(IMAGE_ID);
    image.removeAttribute('tabindex');
  }
  let removed = true;
  while (removed) {
    removed = false;
    for (const element of copy.querySelectorAll('p, figure, div')) {
      if (element.textContent.trim() === '' && !element.querySelector(KEEPS_EMPTY_CONTAINER)) {
        element.remove();
        removed = true;
      }
    }
  }
  return copy;
}

// What the editor reads of a block on screen: whether it is deleted, the text the book gets, and
// the name of the last element it puts into the book ('' for none), which the next block's first
// paragraph follows in the book's markup.
export function readBlock(content) {
  const exported = exportForm(previewForm(content));
  return {
    deleted: isBlockContentDeleted(content),
    text: exported.textContent.trim(),
    lastElement: exported.lastElementChild?.localName ?? '',
  };
}

// {preview_html, export_html, plain_text} of a block's content element.
export function blockForms(content) {
  const preview = previewForm(content);
  const exported = exportForm(preview);
  return {
    preview_html: preview.innerHTML,
    export_html: exported.innerHTML,
    plain_text: exported.textContent.trim(),
  };
}
