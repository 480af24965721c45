// The book editor of the `preview` window: one preview session, shown page by page as it will
// be exported. Edits change the page's HTML on screen; the page is saved (its preview and
// export forms) whenever the user leaves it or acts on it, and the book settings with it.
// All work runs on the page's one script thread; the flags below keep actions apart, and a
// request number drops stale page loads.
import { appWindow, dialog, event as shellEvent } from '../shell.js';
import { html, useEffect, useLayoutEffect, useRef, useState } from '../shared/html.js';
import { AlertIcon } from '../shared/icons.js';
import { messageOf } from '../shared/format.js';
import { useServices } from '../frame/root-services.js';
import { createPageCache } from './page-cache.js';
import {
  activeChapter, canAddChapter, chapterAt, chapterTitleFrom, newChapterFor, sortChapters,
  withChapter, withLevelChanged, withoutChapter,
} from './chapters.js';
import { firstBlockOrder, pageForCache, pageForSave, pageIndexFromInput } from './page-record.js';
import {
  HIGHLIGHT, SELECTED, blockForms, deleteBlockContent, deleteImage, displayedHtml, imageIdOf,
  isBlockContentDeleted, isImageDeleted, readBlock, restoreBlockContent, restoreImage, showAlignment,
} from './page-marks.js';
import { EditorHeader } from './editor-header.js';
import { PageView } from './page-view.js';
import { ContentsPanel } from './contents-panel.js';
import { BookSettingsPanel } from './book-settings-panel.js';
import { SearchPopover } from './search-popover.js';
import { ZoomControls } from './zoom-controls.js';

const DEFAULT_STYLE = { font_family: 'serif', font_size: 100, line_height: 1.6 };
const IDLE_FLAGS = {
  loading: true, navigating: false, searching: false, savingDraft: false, exporting: false,
  editLock: false,
};
// Whether these flags hold the page still; a search alone does not.
const busyWith = (f) => f.loading || f.navigating || f.savingDraft || f.exporting || f.editLock;
const NO_SELECTION = { blockId: '', image: null, imageId: '', imageBlockId: '', imageDeleted: false };
const HIGHLIGHT_MILLISECONDS = 1600;

// State whose latest value the asynchronous actions read through `.current` after an await.
function useLiveState(initial) {
  const ref = useRef(initial);
  const [value, setValue] = useState(initial);
  const set = (next) => {
    ref.current = typeof next === 'function' ? next(ref.current) : next;
    setValue(ref.current);
  };
  return [value, set, ref];
}

const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));

// A key press that belongs to a field, a dialog or the contents resizer, not to page turning.
function isTypingTarget(target) {
  if (!(target instanceof Element)) return false;
  if (target instanceof HTMLElement && target.isContentEditable) return true;
  return target.closest('input, textarea, select, dialog, [role="dialog"], [role="separator"]') !== null;
}

export function PdfPreviewEditor({ sessionId }) {
  const { backend } = useServices();
  const [summary, setSummary, summaryRef] = useLiveState(null);
  const [book, setBook, bookRef] = useLiveState({ title: '', author: '' });
  const [chapters, setChapters, chaptersRef] = useLiveState([]);
  const [style, setStyle, styleRef] = useLiveState(DEFAULT_STYLE);
  const [currentIndex, setCurrentIndex, currentIndexRef] = useLiveState(0);
  const [page, setPage, pageRef] = useLiveState(null);
  const [pageInput, setPageInput] = useState('');
  const [position, setPosition] = useState({ page_index: 0, block_order: 0 });
  const [selection, setSelection, selectionRef] = useLiveState(NO_SELECTION);
  const [flags, setFlags, flagsRef] = useLiveState(IDLE_FLAGS);
  const [error, setError, errorRef] = useLiveState('');
  const [changeCount, setChangeCount, changeCountRef] = useLiveState(0);
  const [savedChangeCount, setSavedChangeCount, savedChangeCountRef] = useLiveState(0);
  const [draftState, setDraftState] = useState('idle');
  const [zoom, setZoom] = useState(100);
  const [contentsOpen, setContentsOpen] = useState(true);
  const [contentsWidth, setContentsWidth] = useState(320);
  const [settingsOpen, setSettingsOpen] = useState(true);
  const [searchOpen, setSearchOpen] = useState(false);
  const [resultsOpen, setResultsOpen] = useState(false);
  const [searchQuery, setSearchQuery] = useState('');
  const [searchResults, setSearchResults] = useState(null);
  const [highlightBlockId, setHighlightBlockId] = useState('');
  // What the page on screen holds now: deleted blocks, each block's chapter text, and the last
  // element each block puts into the book.
  const [marks, setMarks] = useState({ deleted: new Set(), texts: new Map(), lastElements: new Map() });
  const pageElement = useRef(null);
  const showRequest = useRef(0);
  const tracking = useRef(false);
  const closingByEditor = useRef(false);
  const highlightTimer = useRef(null);
  const cache = useRef(null);
  if (cache.current === null) {
    cache.current = createPageCache((index) => backend.getPdfPreviewPage(sessionId, index),
      () => currentIndexRef.current);
  }

  const setFlag = (name, value) => setFlags((current) => ({ ...current, [name]: value }));
  const isBusy = () => busyWith(flagsRef.current);
  const busy = busyWith(flags);

  const countChange = () => {
    setChangeCount((count) => count + 1);
    setDraftState('idle');
  };

  // Edits of the book, the contents or the style count once the first page was shown.
  const countEdit = () => {
    if (tracking.current) countChange();
  };
  const editBook = (next) => {
    setBook(next);
    countEdit();
  };
  const editStyle = (next) => {
    setStyle(next);
    countEdit();
  };
  const editChapters = (next) => {
    setChapters(next);
    countEdit();
  };

  // The content element of every block on screen, by block id.
  function blockContents() {
    const contents = new Map();
    for (const element of pageElement.current?.querySelectorAll('[data-block-content]') ?? []) {
      contents.set(element.getAttribute('data-block-content'), element);
    }
    return contents;
  }

  function readMarks() {
    const deleted = new Set();
    const texts = new Map();
    const lastElements = new Map();
    for (const [id, content] of blockContents()) {
      const read = readBlock(content);
      if (read.deleted) deleted.add(id);
      texts.set(id, chapterTitleFrom(read.text));
      lastElements.set(id, read.lastElement);
    }
    setMarks({ deleted, texts, lastElements });
  }

  function clearImageSelection() {
    for (const image of pageElement.current?.querySelectorAll(`[${SELECTED}]`) ?? []) {
      image.removeAttribute(SELECTED);
    }
    setSelection((current) => ({ ...current, image: null, imageId: '', imageBlockId: '',
      imageDeleted: false }));
  }

  async function saveCurrentPage() {
    const shown = pageRef.current;
    if (!shown) return;
    const forms = new Map();
    const displayed = new Map();
    for (const [id, content] of blockContents()) {
      forms.set(id, blockForms(content));
      displayed.set(id, displayedHtml(content));
    }
    const record = pageForSave(shown, forms);
    await backend.savePdfPreviewPage(sessionId, record);
    cache.current.store(shown.page_index, pageForCache(record, displayed));
  }

  async function saveBookSettings(cover = {}) {
    if (!summaryRef.current) return;
    const answer = await backend.updatePdfPreviewSettings({
      session_id: sessionId,
      title: bookRef.current.title,
      author: bookRef.current.author,
      chapters: chaptersRef.current,
      style: { ...styleRef.current },
      ...cover,
    });
    setSummary(answer);
  }

  async function showPage(index) {
    const known = summaryRef.current;
    if (!known || index < 0 || index >= known.page_count) return;
    const request = ++showRequest.current;
    setFlag('loading', true);
    setError('');
    setSelection(NO_SELECTION);
    try {
      const record = await cache.current.read(index);
      if (request !== showRequest.current) return;
      setCurrentIndex(index);
      setPageInput(String(index + 1));
      setPage(record);
      setPosition({ page_index: index, block_order: firstBlockOrder(record) });
    } catch (failure) {
      if (request === showRequest.current) setError(messageOf(failure));
    } finally {
      if (request === showRequest.current) setFlag('loading', false);
    }
  }

  // Before a new page is painted: the alignment its blocks ask for.
  useLayoutEffect(() => {
    for (const content of blockContents().values()) showAlignment(content);
  }, [page]);

  // After a page is on screen: what it holds, and its neighbours read ahead.
  useEffect(() => {
    if (!page) return;
    readMarks();
    const count = summaryRef.current?.page_count ?? 0;
    for (const neighbour of [page.page_index - 1, page.page_index + 1]) {
      if (neighbour >= 0 && neighbour < count) cache.current.prefetch(neighbour).catch(() => {});
    }
  }, [page]);

  async function turnTo(index) {
    const known = summaryRef.current;
    if (!known || isBusy() || !Number.isInteger(index) || index < 0 || index >= known.page_count) {
      return;
    }
    setFlag('navigating', true);
    try {
      await saveCurrentPage();
      await showPage(index);
    } catch (failure) {
      setError(messageOf(failure));
    } finally {
      setFlag('navigating', false);
    }
  }

  function submitPageInput() {
    const known = summaryRef.current;
    if (!known) return;
    const target = pageIndexFromInput(pageInput, known.page_count);
    if (target.error) setError(target.error);
    else turnTo(target.index);
  }

  async function goToBlock(pageIndex, blockId) {
    await turnTo(pageIndex);
    if (currentIndexRef.current !== pageIndex || isBusy() || errorRef.current) return;
    await nextFrame();
    const content = blockContents().get(blockId);
    const block = pageRef.current?.blocks.find((candidate) => candidate.id === blockId);
    if (block) setPosition({ page_index: pageIndex, block_order: block.order });
    setSelection({ ...NO_SELECTION, blockId });
    content?.closest('[data-block-id]')?.scrollIntoView({ behavior: 'smooth', block: 'center' });
    clearTimeout(highlightTimer.current);
    setHighlightBlockId(blockId);
    highlightTimer.current = setTimeout(() => setHighlightBlockId(''), HIGHLIGHT_MILLISECONDS);
    setResultsOpen(false);
    setSearchOpen(false);
  }

  function selectAt(target) {
    if (isBusy() || !(target instanceof Element) || target.closest('[role="toolbar"]')) return;
    const blockElement = target.closest('[data-block-id]');
    const blockId = blockElement?.getAttribute('data-block-id') ?? '';
    const block = pageRef.current?.blocks.find((candidate) => candidate.id === blockId);
    if (block) setPosition({ page_index: pageRef.current.page_index, block_order: block.order });
    clearImageSelection();
    const image = target.closest('[data-block-content] img');
    if (!image) {
      setSelection({ ...NO_SELECTION, blockId });
      return;
    }
    image.setAttribute(SELECTED, '');
    setSelection((current) => ({ ...current, image, imageId: imageIdOf(image), imageBlockId: blockId,
      imageDeleted: isImageDeleted(image) }));
  }

  // Delete or restore something on the page, then save the page and the book settings.
  async function structuralEdit(change) {
    if (isBusy()) return;
    setError('');
    setFlag('editLock', true);
    try {
      change();
      readMarks();
      await nextFrame();
      countChange();
      await saveCurrentPage();
      await saveBookSettings();
    } catch (failure) {
      setError(messageOf(failure));
    } finally {
      setFlag('editLock', false);
    }
  }

  function toggleSelected() {
    const chosen = selectionRef.current;
    const contents = blockContents();
    if (chosen.image) {
      const content = contents.get(chosen.imageBlockId);
      structuralEdit(() => {
        if (isImageDeleted(chosen.image)) restoreImage(chosen.image, content);
        else deleteImage(chosen.image);
        setSelection((current) => ({ ...current, imageDeleted: isImageDeleted(chosen.image) }));
      });
      return;
    }
    const content = contents.get(chosen.blockId);
    if (!content) return;
    structuralEdit(() => {
      if (isBlockContentDeleted(content)) restoreBlockContent(content);
      else deleteBlockContent(content);
    });
  }

  function togglePage() {
    const contents = [...blockContents().values()];
    if (contents.length === 0) return;
    structuralEdit(() => {
      if (contents.every(isBlockContentDeleted)) contents.forEach(restoreBlockContent);
      else contents.forEach(deleteBlockContent);
      clearImageSelection();
    });
  }

  async function addChapter(pageIndex, blockId, title, fromToolbar) {
    if (!canAddChapter(chaptersRef.current, pageIndex, blockId, title) || isBusy()) return;
    setError('');
    setFlag('editLock', true);
    let added = null;
    try {
      if (fromToolbar) await saveCurrentPage();
      const target = await cache.current.read(pageIndex);
      added = newChapterFor(target, blockId, title, () => crypto.randomUUID());
      editChapters(withChapter(chaptersRef.current, added));
      await saveBookSettings();
      setPosition({ page_index: pageIndex, block_order: added.block_order });
      setContentsOpen(true);
    } catch (failure) {
      if (added) editChapters(withoutChapter(chaptersRef.current, added.id));
      setError(messageOf(failure));
    } finally {
      setFlag('editLock', false);
    }
  }

  function addSearchHit(hit) {
    const existing = chapterAt(chaptersRef.current, hit.page_index, hit.block_id);
    if (existing) goToBlock(existing.page_index, existing.block_id);
    else addChapter(hit.page_index, hit.block_id, hit.line, false);
  }

  async function changeChapters(next) {
    editChapters(next);
    try {
      await saveBookSettings();
    } catch (failure) {
      setError(messageOf(failure));
    }
  }

  async function runSearch() {
    const query = searchQuery;
    if (query.trim() === '' || flagsRef.current.searching || isBusy()) return;
    setFlag('searching', true);
    try {
      await saveCurrentPage();
      setSearchResults(await backend.searchPdfPreview(sessionId, query));
      setResultsOpen(true);
      setSearchOpen(true);
    } catch (failure) {
      setError(messageOf(failure));
    } finally {
      setFlag('searching', false);
    }
  }

  function toggleSearch() {
    if (searchOpen) {
      setSearchOpen(false);
      setResultsOpen(false);
    } else {
      setSearchOpen(true);
      if (searchQuery.trim() !== '' && searchResults) setResultsOpen(true);
    }
  }

  async function chooseCover() {
    const known = summaryRef.current;
    if (!known || isBusy()) return;
    try {
      const picked = await dialog.open({
        multiple: false, directory: false, defaultPath: known.cover_default_directory ?? undefined,
        filters: [{ name: 'Cover image', extensions: ['jpg', 'jpeg', 'png', 'webp'] }],
      });
      if (typeof picked !== 'string' || picked === '') return;
      await saveBookSettings({ cover_path: picked });
      countChange();
    } catch (failure) {
      setError(messageOf(failure));
    }
  }

  async function removeCover() {
    if (isBusy()) return;
    try {
      await saveBookSettings({ remove_cover: true });
      countChange();
    } catch (failure) {
      setError(messageOf(failure));
    }
  }

  // Answers whether the draft was saved.
  async function saveDraft() {
    const f = flagsRef.current;
    if (f.savingDraft || f.exporting || f.editLock) return false;
    setFlag('savingDraft', true);
    setDraftState('idle');
    setError('');
    const remembered = changeCountRef.current;
    try {
      await saveCurrentPage();
      await saveBookSettings();
      setSummary(await backend.savePdfPreviewDraft(sessionId));
      setSavedChangeCount(remembered);
      setDraftState('saved');
      return true;
    } catch (failure) {
      setError(messageOf(failure));
      return false;
    } finally {
      setFlag('savingDraft', false);
    }
  }

  async function exportBook() {
    if (isBusy()) return;
    setFlag('exporting', true);
    setError('');
    try {
      await saveCurrentPage();
      await saveBookSettings();
      const answer = await backend.finalizePdfPreview(sessionId);
      await shellEvent.emit('pdf_preview_completed', answer);
      closingByEditor.current = true;
      await appWindow.getCurrent().destroy();
    } catch (failure) {
      closingByEditor.current = false;
      setError(messageOf(failure));
      setFlag('exporting', false);
    }
  }

  // A close request from the window: saved and closed by the editor itself, or kept open.
  async function onCloseRequested(request) {
    if (closingByEditor.current) return;
    request.preventDefault();
    if (isBusy()) return;
    const saved = await saveDraft();
    if (!saved || errorRef.current || changeCountRef.current !== savedChangeCountRef.current) return;
    try {
      await shellEvent.emit('pdf_preview_closed', { session_id: sessionId });
      closingByEditor.current = true;
      await appWindow.getCurrent().destroy();
    } catch (failure) {
      closingByEditor.current = false;
      setError(messageOf(failure));
    }
  }

  // Handlers registered once call the newest render's actions.
  const latest = useRef({});
  latest.current = { turnTo, onCloseRequested };

  useEffect(() => {
    const onKeyDown = (keyEvent) => {
      if (keyEvent.key !== 'ArrowLeft' && keyEvent.key !== 'ArrowRight') return;
      if (keyEvent.altKey || keyEvent.ctrlKey || keyEvent.metaKey || keyEvent.shiftKey) return;
      if (keyEvent.defaultPrevented || isBusy() || !summaryRef.current) return;
      if (isTypingTarget(keyEvent.target)) return;
      const target = currentIndexRef.current + (keyEvent.key === 'ArrowLeft' ? -1 : 1);
      if (target < 0 || target >= summaryRef.current.page_count) return;
      keyEvent.preventDefault();
      latest.current.turnTo(target);
    };
    document.addEventListener('keydown', onKeyDown);
    let gone = false;
    let stopClose = null;
    (async () => {
      try {
        const opened = await backend.getPdfPreviewSession(sessionId);
        setSummary(opened);
        setBook({ title: opened.title, author: opened.author ?? '' });
        setChapters(sortChapters(opened.chapters ?? []));
        setStyle({ ...opened.style });
        await showPage(0);
        tracking.current = true;
        const unlisten = await appWindow.getCurrent()
          .onCloseRequested((request) => latest.current.onCloseRequested(request));
        if (gone) unlisten();
        else stopClose = unlisten;
      } catch (failure) {
        setError(messageOf(failure));
      } finally {
        setFlag('loading', false);
      }
    })();
    return () => {
      gone = true;
      document.removeEventListener('keydown', onKeyDown);
      clearTimeout(highlightTimer.current);
      stopClose?.();
    };
  }, []);

  if (!summary) {
    if (flags.loading) {
      return html`<div class="editor-opening" role="status"><span class="tsn-spinner"></span>
        <span>Loading book…</span></div>`;
    }
    return html`<div class="editor-fatal" role="alert">
      <${AlertIcon} size=${36} className="editor-fatal-icon" />
      <h1>Could not open this book</h1>
      <p class="editor-fatal-detail">${error}</p>
    </div>`;
  }

  const dirty = changeCount !== savedChangeCount;
  const editLocked = flags.editLock;
  const selectedBlockId = selection.image ? selection.imageBlockId : selection.blockId;
  const selectedText = marks.texts.get(selection.blockId) ?? '';
  const active = activeChapter(chapters, position);
  const chapterBlocks = new Set(chapters.filter((chapter) => chapter.page_index === page?.page_index)
    .map((chapter) => chapter.block_id));

  return html`<div class="editor">
    <${EditorHeader} title=${book.title} dirty=${dirty} draftState=${draftState} busy=${busy}
      savingDraft=${flags.savingDraft} exporting=${flags.exporting} onSave=${saveDraft}
      onExport=${exportBook} />
    <div class="editor-body">
      <${ContentsPanel} open=${contentsOpen} onOpen=${setContentsOpen} width=${contentsWidth}
        onWidth=${setContentsWidth} locked=${editLocked} chapters=${chapters} activeId=${active?.id}
        firstSourcePage=${summary.first_source_page}
        cachedSourcePage=${(index) => cache.current.sourcePageNumber(index)}
        onGo=${(chapter) => goToBlock(chapter.page_index, chapter.block_id)}
        onLevel=${(chapter, step) => changeChapters(withLevelChanged(chapters, chapter.id, step))}
        onRemove=${(chapter) => changeChapters(withoutChapter(chapters, chapter.id))} />
      <main class="editor-main">
        <div class="editor-toolbar">
          <${SearchPopover} open=${searchOpen} onToggle=${toggleSearch} query=${searchQuery}
            onQuery=${setSearchQuery} searching=${flags.searching} onSearch=${runSearch}
            results=${searchResults} resultsOpen=${resultsOpen}
            onCloseResults=${() => setResultsOpen(false)}
            onClose=${() => { setSearchOpen(false); setResultsOpen(false); }}
            onGo=${(hit) => goToBlock(hit.page_index, hit.block_id)} onAdd=${addSearchHit} />
          <${ZoomControls} zoom=${zoom} onZoom=${setZoom} />
        </div>
        <${PageView} page=${page} pageElement=${pageElement} style=${style} zoom=${zoom}
          busy=${busy} editLocked=${editLocked}
          selectedBlockId=${selectedBlockId} highlightBlockId=${highlightBlockId}
          selection=${selection} deleted=${marks.deleted} lastElements=${marks.lastElements}
          chapterBlocks=${chapterBlocks} selectedText=${selectedText}
          inContents=${Boolean(page && chapterAt(chapters, page.page_index, selection.blockId))}
          onSelect=${selectAt} onToggle=${toggleSelected} onTogglePage=${togglePage}
          onAddChapter=${() => addChapter(page.page_index, selection.blockId, selectedText, true)}
          pageCount=${summary.page_count} currentIndex=${currentIndex} pageInput=${pageInput}
          onPageInput=${setPageInput} onSubmitPage=${submitPageInput}
          onPrevious=${() => turnTo(currentIndex - 1)} onNext=${() => turnTo(currentIndex + 1)}
          error=${error} />
      </main>
      <${BookSettingsPanel} open=${settingsOpen} onOpen=${setSettingsOpen} locked=${editLocked}
        book=${book} onBook=${editBook} style=${style} onStyle=${editStyle}
        coverDataUrl=${summary.cover_data_url} savingDraft=${flags.savingDraft}
        onChooseCover=${chooseCover} onRemoveCover=${removeCover} />
    </div>
  </div>`;
}
