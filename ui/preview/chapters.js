// The table of contents as the editor keeps it: chapters sorted by page, then block order,
// levels 1 to 3, one chapter per block. Pure functions; every change answers a new list.

export const MIN_LEVEL = 1;
export const MAX_LEVEL = 3;

export function sortChapters(chapters) {
  return [...chapters].sort((a, b) => a.page_index - b.page_index || a.block_order - b.block_order);
}

// A paragraph's text as a chapter title: every run of white space one space, trimmed.
export function chapterTitleFrom(text) {
  return String(text ?? '').replace(/\s+/g, ' ').trim();
}

export function chapterAt(chapters, pageIndex, blockId) {
  return chapters.find((chapter) => chapter.page_index === pageIndex && chapter.block_id === blockId);
}

// Whether adding a chapter at this block means anything: a title, and no chapter there yet.
export function canAddChapter(chapters, pageIndex, blockId, title) {
  return String(title ?? '').trim() !== '' && !chapterAt(chapters, pageIndex, blockId);
}

// The new level-1 chapter for a block of a freshly read page record; throws when the block
// is gone or deleted (its export form is blank).
export function newChapterFor(page, blockId, title, makeId) {
  const block = page.blocks.find((candidate) => candidate.id === blockId);
  if (!block || String(block.export_html ?? '').trim() === '') {
    throw new Error('Chapter target is no longer available');
  }
  return {
    block_order: block.order, id: makeId(), page_index: page.page_index, block_id: blockId,
    title: String(title).trim(), level: 1,
  };
}

export function withChapter(chapters, chapter) {
  return sortChapters([...chapters, chapter]);
}

export function withoutChapter(chapters, id) {
  return chapters.filter((chapter) => chapter.id !== id);
}

// `step` -1 promotes (towards level 1), +1 demotes (towards level 3).
export function withLevelChanged(chapters, id, step) {
  return chapters.map((chapter) => {
    if (chapter.id !== id) return chapter;
    const level = Math.min(MAX_LEVEL, Math.max(MIN_LEVEL, chapter.level + step));
    return { ...chapter, level };
  });
}

// The last chapter at or before the reading position, or undefined.
export function activeChapter(chapters, position) {
  let active;
  for (const chapter of chapters) {
    const before = chapter.page_index < position.page_index ||
      (chapter.page_index === position.page_index && chapter.block_order <= position.block_order);
    if (before) active = chapter;
  }
  return active;
}

export function chapterIndent(level) {
  return 8 + (level - 1) * 12;
}

// The source page number of a chapter's page: from its cached record when there is one.
export function chapterPageTag(chapter, cachedSourcePage, firstSourcePage) {
  return cachedSourcePage ?? firstSourcePage + chapter.page_index;
}

export function chapterCountText(count) {
  return `${count} ${count === 1 ? 'chapter' : 'chapters'}`;
}
