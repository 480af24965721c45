// Page records as the editor sends and caches them, and the page-number field. Pure
// functions over the back end's `PreviewPage` records.

// The record sent to the back end: a copy of `page` in which every block whose forms were
// read from the screen takes them; blocks not on screen keep their stored fields.
// `forms` maps a block id to {preview_html, export_html, plain_text}.
export function pageForSave(page, forms) {
  return {
    ...page,
    blocks: page.blocks.map((block) => (forms.has(block.id) ? { ...block, ...forms.get(block.id) } : block)),
  };
}

// The record kept in the cache after a save: the saved one, with the preview HTML as it is
// displayed (inline image sources kept, so the page shows again without a back-end read).
// `displayed` maps a block id to its displayed HTML.
export function pageForCache(saved, displayed) {
  return {
    ...saved,
    blocks: saved.blocks.map((block) => (displayed.has(block.id)
      ? { ...block, preview_html: displayed.get(block.id) } : block)),
  };
}

// The smallest block order of a page, 0 for a page without blocks.
export function firstBlockOrder(page) {
  return page.blocks.length === 0 ? 0 : Math.min(...page.blocks.map((block) => block.order));
}

// The page-number field's text as a page index; an error text when it is not a whole number
// from 1 to the page count.
export function pageIndexFromInput(text, pageCount) {
  const trimmed = String(text ?? '').trim();
  const number = /^\d+$/.test(trimmed) ? Number(trimmed) : Number.NaN;
  if (!Number.isInteger(number) || number < 1 || number > pageCount) {
    return { error: `Enter a page from 1 to ${pageCount}` };
  }
  return { index: number - 1 };
}

// Whether a block's forms keep anything for the book.
export function isBlockDeleted(block) {
  return String(block.export_html ?? '').trim() === '';
}
