// Paging of the Library list, ten books to a page.
export const PAGE_SIZE = 10;

export function pageCountOf(itemCount) {
  return Math.max(1, Math.ceil(itemCount / PAGE_SIZE));
}

export function itemsOnPage(items, page) {
  return items.slice((page - 1) * PAGE_SIZE, page * PAGE_SIZE);
}
