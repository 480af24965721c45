// The Library view: the user's books newest first, ten to a page, each with "Show in folder"
// for an exported file and "Edit" to reopen its preview. Loads may overlap; only the newest
// answer is used.
import { html, useEffect, useRef, useState } from '../shared/html.js';
import { Button } from '../shared/controls.js';
import {
  AlertIcon, BookIcon, ChevronLeftIcon, ChevronRightIcon, FolderIcon, PencilIcon, RefreshIcon,
} from '../shared/icons.js';
import { formatHistoryDate } from '../shared/format.js';
import { useServices } from '../frame/root-services.js';
import { itemsOnPage, pageCountOf } from './paging.js';

// `loads` grows each time the main window asks for a fresh list.
export function LibraryView({ loads, onShowConvert }) {
  const { backend, showStatus, openEditorWindow } = useServices();
  const [items, setItems] = useState([]);
  const [page, setPage] = useState(1);
  // Loading until the first answer, so no empty state shows before the list is known.
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState('');
  const newestLoad = useRef(0);
  const listTop = useRef(null);

  async function load() {
    const id = ++newestLoad.current;
    setLoading(true);
    setError('');
    try {
      const loaded = await backend.getPdfHistoryItems(null);
      if (id !== newestLoad.current) return;
      setItems(loaded);
      setPage((current) => Math.min(current, pageCountOf(loaded.length)));
    } catch (failure) {
      if (id !== newestLoad.current) return;
      console.warn('Failed to load library:', failure);
      setError('Could not load library');
    } finally {
      if (id === newestLoad.current) setLoading(false);
    }
  }

  useEffect(() => {
    if (loads > 0) load();
  }, [loads]);

  const pageCount = pageCountOf(items.length);
  function goToPage(next) {
    if (next < 1 || next > pageCount || next === page) return;
    setPage(next);
    listTop.current?.scrollIntoView({ behavior: 'smooth', block: 'start' });
  }

  async function reveal(item) {
    try {
      await backend.revealFileInFolder(item.filePath);
    } catch (failure) {
      console.warn('Failed to show file in folder:', failure);
      showStatus('Failed to show file in folder', 'error');
    }
  }

  let body;
  if (error) {
    body = html`<div class="history-state history-state-error" role="alert">
      <${AlertIcon} size=${28} />
      <h2>Could not load library</h2>
      ${error !== 'Could not load library' && html`<p class="tsn-text-muted">${error}</p>`}
      <${Button} onClick=${load}>Try again<//>
    </div>`;
  } else if (loading) {
    body = html`<div class="history-state"><p class="tsn-text-muted">Loading your files…</p></div>`;
  } else if (items.length === 0) {
    body = html`<div class="history-state">
      <${BookIcon} size=${32} />
      <h2>Your books will appear here</h2>
      <p class="tsn-text-muted">Convert a PDF to review its contents and export an EPUB.</p>
      <${Button} variant="primary" onClick=${onShowConvert}>Convert<//>
    </div>`;
  } else {
    body = html`<ul class="history-list">
      ${itemsOnPage(items, page).map((item) => html`<${HistoryRow} key=${item.id} item=${item}
        onReveal=${() => reveal(item)} onEdit=${() => openEditorWindow(item.sessionId)} />`)}
    </ul>`;
  }

  return html`<section class="history-view" aria-label="Library">
    <header class="history-header" ref=${listTop}>
      <div>
        <h1 class="history-title">Library</h1>
        <p class="tsn-text-muted">Pick up where you left off: review a book again or find its EPUB.</p>
      </div>
      <${Button} small disabled=${loading} onClick=${load}>
        <${RefreshIcon} size=${16} className=${loading ? 'tsn-spin' : ''} />Refresh<//>
    </header>
    ${body}
    ${!loading && !error && items.length > 0 && html`<nav class="history-pages"
      aria-label="Library pages">
      <${Button} small disabled=${page <= 1} onClick=${() => goToPage(page - 1)}>
        <${ChevronLeftIcon} size=${16} />Previous<//>
      <span class="history-page-label">Page ${page} of ${pageCount}</span>
      <${Button} small disabled=${page >= pageCount} onClick=${() => goToPage(page + 1)}>
        Next<${ChevronRightIcon} size=${16} /><//>
    </nav>`}
  </section>`;
}

function HistoryRow({ item, onReveal, onEdit }) {
  const date = formatHistoryDate(item.createdAt);
  return html`<li class="history-book">
    <span class="history-book-icon"><${BookIcon} size=${22} /></span>
    <div class="history-book-copy">
      <div class="history-book-title" title=${item.title}>${item.title}</div>
      <div class="history-book-meta">${date}${item.filename ? ` · ${item.filename}` : ''}</div>
    </div>
    ${item.generated
      ? html`<span class="tsn-badge tsn-badge-success">EPUB exported</span>`
      : html`<span class="tsn-badge">Not exported</span>`}
    <div class="history-book-actions">
      ${item.generated && item.filePath && html`<${Button} small title="Show in folder"
        onClick=${onReveal}><${FolderIcon} size=${16} />Show in folder<//>`}
      <${Button} small title="Edit" disabled=${!item.sessionId} onClick=${onEdit}>
        <${PencilIcon} size=${16} />Edit<//>
    </div>
  </li>`;
}
