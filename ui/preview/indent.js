// Which blocks of a page start without the first-line indent: a figure, and the first
// paragraph of the page or after a heading. Figures and deleted blocks do not count as what
// comes before, as neither is text in the exported book.

// Whether the block at `index` of `blocks` starts flush; `deleted` holds the ids of the
// blocks deleted on screen.
export function startsUnindented(blocks, index, deleted) {
  if (blocks[index].kind === 'image') return true;
  for (let before = index - 1; before >= 0; before -= 1) {
    const block = blocks[before];
    if (block.kind === 'image' || deleted.has(block.id)) continue;
    return block.kind === 'heading';
  }
  return true;
}
