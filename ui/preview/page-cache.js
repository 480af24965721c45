// The editor's small cache of page records: at most `limit` pages, least recently used first
// out, never the page on screen nor the one just used. Entries are private copies, so edits
// to a shown page never reach the cache until the page is saved.

// Records are plain JSON from the back end.
const copyOf = (page) => JSON.parse(JSON.stringify(page));

export const PAGE_CACHE_LIMIT = 5;

// `load(index)` reads a page from the back end; `currentIndex()` names the page on screen.
export function createPageCache(load, currentIndex, limit = PAGE_CACHE_LIMIT) {
  const pages = new Map(); // insertion order is the use order, oldest first

  function markUsed(index) {
    const page = pages.get(index);
    pages.delete(index);
    pages.set(index, page);
    const current = currentIndex();
    while (pages.size > limit) {
      const victim = [...pages.keys()].find((key) => key !== current && key !== index);
      if (victim === undefined) break;
      pages.delete(victim);
    }
  }

  return {
    async read(index) {
      if (pages.has(index)) {
        markUsed(index);
        return copyOf(pages.get(index));
      }
      const page = await load(index);
      pages.set(index, copyOf(page));
      markUsed(index);
      return copyOf(page);
    },
    store(index, page) {
      pages.set(index, copyOf(page));
      markUsed(index);
    },
    // The source page number of a cached page, without reading or marking it.
    sourcePageNumber: (index) => pages.get(index)?.source_page_number,
    has: (index) => pages.has(index),
    indexes: () => [...pages.keys()],
  };
}
