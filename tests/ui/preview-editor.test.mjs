// The editor's pure rules: the page cache, the table of contents, zoom steps, the page-number
// field, the records a page is saved and cached as, and which paragraphs start without an indent.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import { createPageCache } from '../../ui/preview/page-cache.js';
import {
  activeChapter, canAddChapter, chapterCountText, chapterIndent, chapterPageTag, chapterTitleFrom,
  newChapterFor, sortChapters, withChapter, withLevelChanged, withoutChapter,
} from '../../ui/preview/chapters.js';
import { zoomIn, zoomOut } from '../../ui/preview/zoom.js';
import { startsUnindented } from '../../ui/preview/indent.js';
import {
  firstBlockOrder, pageForCache, pageForSave, pageIndexFromInput,
} from '../../ui/preview/page-record.js';

const block = (pageIndex, order, fields = {}) => ({
  id: `page-${pageIndex}-block-${order}`, order, kind: 'paragraph',
  preview_html: `<p>b${order}</p>`, export_html: `<p>b${order}</p>`, plain_text: `b${order}`,
  heading_level: null, ...fields,
});
const pageRecord = (index, blocks = [block(index, 0), block(index, 1)]) => ({
  page_index: index, source_page_number: index + 5, excluded: false, blocks,
});

describe('page cache', () => {
  function cacheWithBackend() {
    const reads = [];
    let current = 0;
    const cache = createPageCache(async (index) => {
      reads.push(index);
      return pageRecord(index);
    }, () => current);
    return { cache, reads, setCurrent: (index) => { current = index; } };
  }

  it('reads a page from the back end once and answers copies afterwards', async () => {
    const { cache, reads } = cacheWithBackend();
    const first = await cache.read(3);
    first.blocks[0].preview_html = 'changed on screen';
    const again = await cache.read(3);
    assert.deepEqual(reads, [3]);
    assert.equal(again.blocks[0].preview_html, '<p>b0</p>', 'an edit of a copy never reaches the cache');
  });

  it('drops the least recently used page other than the current one beyond five', async () => {
    const { cache, setCurrent } = cacheWithBackend();
    for (const index of [0, 1, 2, 3, 4]) await cache.read(index);
    setCurrent(0);
    await cache.read(1); // 1 is now recent; 0 is the oldest but on screen
    await cache.read(5);
    assert.deepEqual(cache.indexes(), [0, 3, 4, 1, 5], 'page 2 went, the current page 0 stayed');
  });

  it('keeps more than five when every older page is the current or the just used one', async () => {
    let current = 0;
    const cache = createPageCache(async (index) => pageRecord(index), () => current, 1);
    await cache.read(0);
    current = 0;
    await cache.read(1);
    assert.deepEqual(cache.indexes(), [0, 1]);
  });

  it('lets a turn to a page that is still being read ahead wait for that same read', async () => {
    const reads = [];
    const answers = [];
    const cache = createPageCache((index) => {
      reads.push(index);
      return new Promise((resolve, reject) => answers.push({ resolve, reject }));
    }, () => 0);
    const ahead = cache.prefetch(1);
    const shown = cache.read(1);
    const again = cache.read(1);
    answers[0].resolve(pageRecord(1));
    await ahead;
    const [first, second] = await Promise.all([shown, again]);
    assert.deepEqual(reads, [1]);
    first.blocks[0].preview_html = 'changed on screen';
    assert.equal(second.blocks[0].preview_html, '<p>b0</p>', 'each reader has its own copy');
    assert.equal((await cache.read(1)).blocks[0].preview_html, '<p>b0</p>');

    const failing = [cache.prefetch(2), cache.read(2)];
    answers[1].reject('Bad Request: Preview page is out of range');
    for (const outcome of failing) await assert.rejects(outcome, /out of range/);
    const retried = cache.read(2);
    answers[2].resolve(pageRecord(2));
    assert.equal((await retried).page_index, 2);
    assert.deepEqual(reads, [1, 2, 2], 'a failed read is not kept for later');
  });

  it('does not cache a page whose read failed', async () => {
    const cache = createPageCache(async () => { throw 'Bad Request: Preview page is out of range'; }, () => 0);
    await assert.rejects(cache.read(9), /out of range/);
    assert.deepEqual(cache.indexes(), []);
  });

  it('stores a saved page as the newest entry', async () => {
    const { cache, reads } = cacheWithBackend();
    await cache.read(0);
    cache.store(0, { ...pageRecord(0), excluded: true });
    assert.equal((await cache.read(0)).excluded, true);
    assert.deepEqual(reads, [0]);
  });
});

describe('table of contents', () => {
  const chapter = (id, pageIndex, blockOrder, level = 1) => ({
    block_order: blockOrder, id, page_index: pageIndex, block_id: `page-${pageIndex}-block-${blockOrder}`,
    title: id, level,
  });
  const chapters = sortChapters([chapter('c', 4, 0), chapter('a', 0, 2), chapter('b', 0, 7)]);

  it('keeps chapters in page, then block order', () => {
    assert.deepEqual(chapters.map((c) => c.id), ['a', 'b', 'c']);
    assert.deepEqual(withChapter(chapters, chapter('n', 0, 3)).map((c) => c.id), ['a', 'n', 'b', 'c']);
    assert.deepEqual(withoutChapter(chapters, 'b').map((c) => c.id), ['a', 'c']);
  });

  it('marks the last chapter at or before the reading position', () => {
    const cases = [
      [{ page_index: 0, block_order: 1 }, undefined],
      [{ page_index: 0, block_order: 2 }, 'a'],
      [{ page_index: 0, block_order: 6 }, 'a'],
      [{ page_index: 3, block_order: 0 }, 'b'],
      [{ page_index: 4, block_order: 0 }, 'c'],
      [{ page_index: 9, block_order: 0 }, 'c'],
    ];
    for (const [position, id] of cases) {
      assert.equal(activeChapter(chapters, position)?.id, id, JSON.stringify(position));
    }
  });

  it('changes levels by one within 1 to 3', () => {
    const levels = (list) => list.map((c) => c.level);
    assert.deepEqual(levels(withLevelChanged(chapters, 'a', -1)), [1, 1, 1]);
    const twice = withLevelChanged(withLevelChanged(withLevelChanged(chapters, 'a', 1), 'a', 1), 'a', 1);
    assert.deepEqual(levels(twice), [3, 1, 1]);
    assert.deepEqual(levels(withLevelChanged(twice, 'a', -1)), [2, 1, 1]);
  });

  it('indents rows and tags them with a page number', () => {
    assert.deepEqual([1, 2, 3].map(chapterIndent), [8, 20, 32]);
    assert.equal(chapterPageTag(chapters[2], undefined, 11), 15, 'first source page plus index');
    assert.equal(chapterPageTag(chapters[2], 99, 11), 99);
    assert.equal(chapterCountText(1), '1 chapter');
    assert.equal(chapterCountText(0), '0 chapters');
  });

  it('adds a level-1 chapter for a live block and refuses a deleted or missing one', () => {
    assert.equal(chapterTitleFrom('  The\n  long\tway  '), 'The long way');
    assert.equal(canAddChapter(chapters, 0, 'page-0-block-2', 'x'), false, 'already a chapter');
    assert.equal(canAddChapter(chapters, 0, 'page-0-block-3', '   '), false, 'blank title');
    assert.equal(canAddChapter(chapters, 0, 'page-0-block-3', 'x'), true);

    const page = pageRecord(2, [block(2, 0), block(2, 1, { export_html: '  ' })]);
    assert.deepEqual(newChapterFor(page, 'page-2-block-0', ' Start ', () => 'uuid'), {
      block_order: 0, id: 'uuid', page_index: 2, block_id: 'page-2-block-0', title: 'Start', level: 1,
    });
    for (const gone of ['page-2-block-1', 'page-2-block-9']) {
      assert.throws(() => newChapterFor(page, gone, 'x', () => 'uuid'),
        { message: 'Chapter target is no longer available' });
    }
  });
});

describe('zoom', () => {
  const cases = [
    [100, 125, 85], [50, 75, 40], [40, 50, 30], [30, 50, 30], [200, 200, 150], [110, 125, 100],
    [190, 200, 150], [35, 50, 30],
  ];
  for (const [value, larger, smaller] of cases) {
    it(`${value}% zooms in to ${larger}% and out to ${smaller}%`, () => {
      assert.equal(zoomIn(value), larger);
      assert.equal(zoomOut(value), smaller);
    });
  }
});

describe('page records', () => {
  it('takes the forms read from the screen and keeps blocks that were not on screen', () => {
    const page = pageRecord(0);
    const forms = new Map([['page-0-block-1',
      { preview_html: '<div data-preview-deleted="block"><p>b1</p></div>', export_html: '', plain_text: '' }]]);
    const saved = pageForSave(page, forms);
    assert.deepEqual(saved.blocks[0], page.blocks[0]);
    assert.deepEqual(saved.blocks[1], { ...page.blocks[1], ...forms.get('page-0-block-1') });
    assert.equal(page.blocks[1].export_html, '<p>b1</p>', 'the shown record is not changed');

    const cached = pageForCache(saved, new Map([['page-0-block-1', '<p src="data:x">shown</p>']]));
    assert.equal(cached.blocks[1].preview_html, '<p src="data:x">shown</p>');
    assert.equal(cached.blocks[1].export_html, '', 'the export form is the saved one');
  });

  it('starts the reading position at the first block', () => {
    assert.equal(firstBlockOrder(pageRecord(0, [block(0, 3), block(0, 1)])), 1);
    assert.equal(firstBlockOrder(pageRecord(0, [])), 0);
  });

  it('reads the page-number field', () => {
    const cases = [['1', 0], [' 12 ', 11], ['12', 11], ['13', null], ['0', null], ['2.5', null],
      ['', null], ['x', null], ['-1', null], ['1e1', null]];
    for (const [text, index] of cases) {
      const result = pageIndexFromInput(text, 12);
      if (index === null) assert.deepEqual(result, { error: 'Enter a page from 1 to 12' }, text);
      else assert.deepEqual(result, { index }, text);
    }
  });
});

describe('first-line indent', () => {
  // The last element each kind of block puts into the book's markup.
  const ELEMENT = { heading: 'h2', paragraph: 'p', image: 'p', list: 'ul', table: 'table' };
  // Each case is the page's blocks as "kind mark…" and the indexes of the blocks whose first
  // paragraph starts without an indent (a figure's always does). Marks: `deleted` (deleted on
  // screen) and `emptied` (a figure whose image was deleted) put nothing into the book;
  // `quoted` is inside a quotation; `chapter` has a chapter of the contents; `unread` is not yet
  // read from the screen, and `blank` has a blank stored export form.
  const cases = [
    ['a page of paragraphs indents all but the first', ['paragraph', 'paragraph', 'paragraph'], [0]],
    ['a figure before the first paragraph leaves it unindented',
      ['image', 'paragraph', 'paragraph'], [0, 1]],
    ['figures and deleted blocks before the first paragraph too',
      ['image', 'paragraph deleted', 'image emptied', 'paragraph', 'paragraph'], [0, 1, 2, 3]],
    ['a paragraph directly after a heading is unindented',
      ['paragraph', 'heading', 'paragraph', 'paragraph'], [0, 2]],
    ['a figure between a heading and a paragraph stands before the paragraph, as in the book',
      ['heading', 'image', 'paragraph', 'paragraph'], [0, 1]],
    ['a deleted block or an emptied figure between them is not in the book',
      ['paragraph', 'heading', 'paragraph deleted', 'image emptied', 'paragraph', 'paragraph'],
      [0, 2, 3, 4]],
    ['a deleted heading is not in the book either', ['paragraph', 'heading deleted', 'paragraph'], [0]],
    ['a figure between paragraphs does not', ['paragraph', 'image', 'paragraph'], [0, 1]],
    ['a list, a table or a quotation before a paragraph is text before it',
      ['list', 'paragraph', 'table', 'paragraph', 'paragraph quoted', 'paragraph'], [0]],
    ['a heading inside a quotation is not a heading before the next paragraph',
      ['paragraph', 'heading quoted', 'paragraph'], [0]],
    ['a chapter is written into the book as a heading right before its block',
      ['paragraph', 'paragraph chapter', 'paragraph', 'paragraph chapter deleted', 'paragraph'], [0, 1]],
    ['a block not yet read from the screen counts as its stored record says',
      ['paragraph', 'heading unread', 'paragraph blank unread', 'paragraph unread', 'paragraph unread'],
      [0, 2, 3]],
  ];
  for (const [name, specs, unindented] of cases) {
    it(name, () => {
      const marked = specs.map((spec) => spec.split(' '));
      const blocks = marked.map(([kind, ...marks], order) => block(0, order,
        { kind, ...(marks.includes('blank') ? { export_html: ' ' } : {}) }));
      const book = new Map();
      const chapters = new Set();
      marked.forEach(([kind, ...marks], i) => {
        if (marks.includes('chapter')) chapters.add(blocks[i].id);
        if (marks.includes('unread')) return;
        let last = marks.includes('quoted') ? 'blockquote' : ELEMENT[kind];
        if (marks.includes('deleted') || marks.includes('emptied')) last = '';
        book.set(blocks[i].id, last);
      });
      const found = blocks.map((_, i) => i).filter((i) => startsUnindented(blocks, i, book, chapters));
      assert.deepEqual(found, unindented);
    });
  }
});
