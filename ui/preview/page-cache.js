// The editor's small cache of page records: at most `limit` pages, least recently used first
// out, never the page on screen nor the one just used. Entries are private copies, so edits
// to a shown page never reach the cache until the page is saved.

// Records are plain JSON from the back end.
const copyOf = (page) => JSON.parse(JSON.stringify(page));

export const PAGE_CACHE_LIMIT = 5;

// `load(index)` reads a page from the back end; `currentIndex()` names the page on screen.
export function createPageCache(load, currentIndex, limit = PAGE_CACHE_LIMIT) {
  const pages = new Map(); // insertion order is the use order, oldest first
  // Reads on their way, by index: a page asked for again meanwhile waits for the same read,
  // so a read ahead and the turn to that page cost one back-end call.
  const loading = new Map();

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

  // The cache's own record of a page, marked as just used; loaded when absent. A freshly
  // loaded record belongs to nobody else, so it is kept as it is.
  async function entry(index) {
    if (pages.has(index)) {
      markUsed(index);
      return pages.get(index);
    }
    let pending = loading.get(index);
    if (!pending) {
      pending = load(index).then((page) => {
        pages.set(index, page);
        markUsed(index);
        return page;
      }).finally(() => loading.delete(index));
      loading.set(index, pending);
    }
    return pending;
  }

  return {
    read: async (index) => copyOf(await entry(index)),
    // Reads a page ahead without making a copy nobody uses.
    prefetch: async (index) => { await entry(index); },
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
