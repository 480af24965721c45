// Which blocks of a page start without the first-line indent, as the book shows them: a figure,
// the first paragraph of the page, and a paragraph that directly follows a heading in the book's
// markup. The book's style sheet unindents only a paragraph whose previous element is a heading,
// so a figure between them (a paragraph holding the image) leaves the paragraph indented, while
// what puts nothing into the book (a deleted block, a figure whose image was deleted) does not
// stand between them. A chapter of the contents is written into the book as a heading right
// before its block. Figures and what is not in the book do not end the page's first paragraph.
import { isBlockDeleted } from './page-record.js';

const HEADING = /^h[1-6]$/;

// The name of the last element the block puts into the book, '' for none: as read from the
// screen, or from the stored record while the block has not been read yet.
function lastElementInBook(block, book) {
  if (book.has(block.id)) return book.get(block.id);
  if (isBlockDeleted(block)) return '';
  return block.kind === 'heading' ? 'h1' : 'p';
}

// Whether the block at `index` of `blocks` starts flush. `book` maps a block id to the name of
// the last element that block puts into the book ('' for none); `chapters` holds the ids of the
// blocks a chapter points at.
export function startsUnindented(blocks, index, book, chapters) {
  const block = blocks[index];
  if (block.kind === 'image') return true;
  if (chapters.has(block.id) && lastElementInBook(block, book) !== '') return true;
  // Back from the block: the nearest block in the book decides, unless only figures stand
  // before it on the page.
  let nearest = null;
  for (let i = index - 1; i >= 0; i -= 1) {
    const name = lastElementInBook(blocks[i], book);
    if (name === '') continue;
    nearest ??= name;
    if (blocks[i].kind !== 'image') return HEADING.test(nearest);
  }
  return true;
}
