// The page as it will be exported: the book's typography, the zoom, the
// selected block's toolbar, the error banner and the page bar. Each block's HTML is the
// sanitised HTML the back end stores, set as the inner HTML of its content element.
import { html, useEffect, useRef, useState } from '../shared/html.js';
import { Banner, Button, IconButton } from '../shared/controls.js';
import {
  AlertIcon, ChevronLeftIcon, ChevronRightIcon, ListIcon, TrashIcon, UndoIcon,
} from '../shared/icons.js';
import { startsUnindented } from './indent.js';

const FONT_FAMILIES = { serif: 'serif', 'sans-serif': 'sans-serif', monospace: 'monospace' };

function BlockToolbar(props) {
  const { imageSelected, deleted, busy, text, inContents, onAddChapter, onToggle } = props;
  let addTitle = 'Create a chapter at this paragraph';
  if (inContents) addTitle = 'Already in contents';
  else if (text === '') addTitle = 'Select text to create a chapter';
  // Pressing on the toolbar keeps the focus where it is; its clicks stay out of the page.
  return html`<div class="preview-block-toolbar" role="toolbar"
    aria-label=${imageSelected ? 'Image tools' : 'Paragraph tools'}
    onMouseDown=${(e) => e.preventDefault()} onClick=${(e) => e.stopPropagation()}>
    ${!imageSelected && html`<${Button} small title=${addTitle}
      disabled=${busy || text === '' || inContents} onClick=${onAddChapter}>
      <${ListIcon} size=${16} />${inContents ? 'In contents' : 'Add to contents'}<//>`}
    <${Button} small variant=${deleted ? 'secondary' : 'danger'} title="Delete selection"
      disabled=${busy} onClick=${onToggle}>
      ${deleted ? html`<${UndoIcon} size=${16} />Restore` : html`<${TrashIcon} size=${16} />Delete`}<//>
  </div>`;
}

function blockClass(block, index, blocks, props) {
  const names = ['preview-block'];
  if (startsUnindented(blocks, index, props.lastElements, props.chapterBlocks)) {
    names.push('preview-block-no-indent');
  }
  if (block.id === props.selectedBlockId) names.push('preview-block-selected');
  if (block.id === props.highlightBlockId) names.push('preview-block-highlight');
  if (props.deleted.has(block.id)) names.push('preview-block-deleted');
  return names.join(' ');
}

function PageBar(props) {
  const {
    page, pageCount, currentIndex, pageInput, onPageInput, onSubmitPage, onPrevious, onNext, busy,
    allDeleted, onTogglePage,
  } = props;
  return html`<div class="preview-page-bar">
    <${IconButton} label="Previous page" disabled=${busy || currentIndex <= 0} onClick=${onPrevious}>
      <${ChevronLeftIcon} size=${18} /><//>
    <label class="preview-page-field">Page
      <input class="tsn-input" type="text" inputmode="numeric" aria-label="Page number"
        value=${pageInput} onInput=${(e) => onPageInput(e.currentTarget.value)}
        onKeyDown=${(e) => { if (e.key === 'Enter') { e.preventDefault(); onSubmitPage(); } }} />
    </label>
    <span class="preview-page-count">of ${pageCount}</span>
    <${IconButton} label="Next page" disabled=${busy || currentIndex >= pageCount - 1} onClick=${onNext}>
      <${ChevronRightIcon} size=${18} /><//>
    <${Button} small variant=${allDeleted ? 'secondary' : 'danger'} className="preview-page-delete"
      disabled=${busy || !page || page.blocks.length === 0} onClick=${onTogglePage}>
      ${allDeleted ? html`<${UndoIcon} size=${16} />Restore page`
        : html`<${TrashIcon} size=${16} />Delete page`}<//>
  </div>`;
}

export function PageView(props) {
  const {
    page, pageElement, style, zoom, busy, selection, deleted, selectedText, inContents, onSelect,
    onToggle, onAddChapter, error, selectedBlockId,
  } = props;
  const sheet = useRef(null);
  const scroller = useRef(null);
  const [sheetHeight, setSheetHeight] = useState(0);

  // A page turned to opens at its top, not where the page before it was scrolled to.
  useEffect(() => {
    if (scroller.current) scroller.current.scrollTop = 0;
  }, [page?.page_index]);

  // The frame takes the space of the scaled page: its width (in the style sheet) and its
  // rendered height times the zoom, so the scrolled area reaches every edge of the page.
  useEffect(() => {
    if (!sheet.current) return undefined;
    const observer = new ResizeObserver(() => setSheetHeight(sheet.current?.offsetHeight ?? 0));
    observer.observe(sheet.current);
    return () => observer.disconnect();
  }, [page !== null]);

  const blocks = page?.blocks ?? [];
  const allDeleted = blocks.length > 0 && blocks.every((block) => deleted.has(block.id));
  const selectKey = (keyEvent) => {
    const target = keyEvent.target;
    if ((keyEvent.key === 'Enter' || keyEvent.key === ' ') && target instanceof HTMLImageElement) {
      keyEvent.preventDefault();
      onSelect(target);
    }
  };

  return html`<div class="preview-page-area">
    <div class="preview-page-scroll" ref=${scroller}>
      ${page && html`<div class="preview-page-frame"
        style=${{ '--preview-zoom': String(zoom / 100), height: `${(sheetHeight * zoom) / 100}px` }}>
        <article ref=${sheet}
          class=${`preview-page${page.excluded ? ' preview-page-excluded' : ''}`}
          style=${{
            fontFamily: FONT_FAMILIES[style.font_family] ?? 'serif',
            fontSize: `${style.font_size}%`,
            lineHeight: String(style.line_height),
          }}>
          ${page.excluded && html`<p class="preview-page-excluded-label">Page excluded from export</p>`}
          <div class="preview-page-content" ref=${pageElement}
            onClick=${(e) => onSelect(e.target)} onKeyDown=${selectKey}>
            ${blocks.map((block, index) => html`<div key=${block.id}
              class=${blockClass(block, index, blocks, props)} data-block-id=${block.id}>
              ${block.id === selectedBlockId && html`<${BlockToolbar}
                imageSelected=${selection.image !== null}
                deleted=${selection.image ? selection.imageDeleted : deleted.has(block.id)}
                busy=${busy} text=${selectedText} inContents=${inContents}
                onAddChapter=${onAddChapter} onToggle=${onToggle} />`}
              <div class="preview-block-content" data-block-content=${block.id}
                dangerouslySetInnerHTML=${{ __html: block.preview_html }}></div>
            </div>`)}
          </div>
        </article>
      </div>`}
    </div>
    ${error && html`<${Banner} kind="danger" className="preview-error" role="alert">
      <${AlertIcon} size=${18} /><span>${error}</span><//>`}
    ${page && html`<p class="preview-key-hint">Press ← or → Key</p>`}
    <${PageBar} ...${props} allDeleted=${allDeleted} />
  </div>`;
}
