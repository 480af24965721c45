// The contents panel: the chapter rows with their levels and page tags, and the separator
// that sets the panel's width by dragging or with the arrow keys.
import { html, useRef } from '../shared/html.js';
import { IconButton } from '../shared/controls.js';
import {
  ChevronLeftIcon, ChevronRightIcon, CloseIcon, ListIcon,
} from '../shared/icons.js';
import {
  MAX_LEVEL, MIN_LEVEL, chapterCountText, chapterIndent, chapterPageTag,
} from './chapters.js';
import { usePanelToggle } from './panel-toggle.js';

const MIN_WIDTH = 260;
const MAX_WIDTH = 480;
const KEY_STEP = 20;
const clampWidth = (width) => Math.min(MAX_WIDTH, Math.max(MIN_WIDTH, Math.round(width)));

function LevelMarks({ level }) {
  return html`<span class="editor-chapter-level" title=${`Heading Level ${level}`}>
    ${Array.from({ length: level }, () => html`<span class="editor-chapter-level-mark"></span>`)}
  </span>`;
}

function ChapterRow({ chapter, active, tag, onGo, onLevel, onRemove }) {
  return html`<li class=${`editor-chapter${active ? ' editor-chapter-active' : ''}`}
    style=${{ paddingLeft: `${chapterIndent(chapter.level)}px` }}>
    <button type="button" class="editor-chapter-link" aria-current=${active ? 'location' : undefined}
      onClick=${() => onGo(chapter)}>
      <${LevelMarks} level=${chapter.level} />
      <span class="editor-chapter-title">${chapter.title}</span>
      <span class="editor-chapter-page">${tag}</span>
    </button>
    <span class="editor-chapter-actions">
      <${IconButton} label="Promote chapter level" disabled=${chapter.level <= MIN_LEVEL}
        onClick=${() => onLevel(chapter, -1)}><${ChevronLeftIcon} size=${16} /><//>
      <${IconButton} label="Demote chapter level" disabled=${chapter.level >= MAX_LEVEL}
        onClick=${() => onLevel(chapter, 1)}><${ChevronRightIcon} size=${16} /><//>
      <${IconButton} label="Remove chapter" onClick=${() => onRemove(chapter)}>
        <${CloseIcon} size=${16} /><//>
    </span>
  </li>`;
}

export function ContentsPanel(props) {
  const {
    open, onOpen, width, onWidth, locked, chapters, activeId, firstSourcePage, cachedSourcePage,
  } = props;
  const drag = useRef(null);
  const { panel, toggle } = usePanelToggle(open, onOpen);

  if (!open) {
    return html`<aside class="editor-side editor-side-collapsed editor-contents" inert=${locked}
      aria-label="Table of contents" ref=${panel}>
      <${IconButton} label="Show contents" data-panel-toggle onClick=${() => toggle(true)}>
        <${ListIcon} size=${18} /><//>
    </aside>`;
  }

  const startDrag = (pointerEvent) => {
    pointerEvent.preventDefault();
    pointerEvent.currentTarget.setPointerCapture(pointerEvent.pointerId);
    drag.current = { x: pointerEvent.clientX, width };
  };
  const moveDrag = (pointerEvent) => {
    if (!drag.current) return;
    onWidth(clampWidth(drag.current.width + pointerEvent.clientX - drag.current.x));
  };
  const endDrag = () => { drag.current = null; };
  const resizeKey = (keyEvent) => {
    if (keyEvent.key !== 'ArrowLeft' && keyEvent.key !== 'ArrowRight') return;
    keyEvent.preventDefault();
    onWidth(clampWidth(width + (keyEvent.key === 'ArrowLeft' ? -KEY_STEP : KEY_STEP)));
  };

  return html`<aside class="editor-side editor-contents" aria-label="Table of contents"
    inert=${locked} style=${{ width: `${width}px` }} ref=${panel}>
    <div class="editor-side-head">
      <h2>Contents</h2>
      <span class="tsn-badge">${chapterCountText(chapters.length)}</span>
      <${IconButton} label="Collapse contents" className="editor-side-collapse" data-panel-toggle
        onClick=${() => toggle(false)}><${ChevronLeftIcon} size=${18} /><//>
    </div>
    ${chapters.length === 0 ? html`<div class="editor-contents-empty">
      <p class="editor-contents-empty-title">No chapters defined yet</p>
      <p class="tsn-text-muted">Search text in the document and click "Add to contents" to add entries.</p>
    </div>` : html`<ol class="editor-chapters">
      ${chapters.map((chapter) => html`<${ChapterRow} key=${chapter.id} chapter=${chapter}
        active=${chapter.id === activeId}
        tag=${chapterPageTag(chapter, cachedSourcePage(chapter.page_index), firstSourcePage)}
        onGo=${props.onGo} onLevel=${props.onLevel} onRemove=${props.onRemove} />`)}
    </ol>`}
    <div class="editor-contents-resizer" role="separator" aria-orientation="vertical"
      aria-label="Contents width" aria-valuemin=${MIN_WIDTH} aria-valuemax=${MAX_WIDTH}
      aria-valuenow=${width} tabindex="0" onPointerDown=${startDrag} onPointerMove=${moveDrag}
      onPointerUp=${endDrag} onPointerCancel=${endDrag} onKeyDown=${resizeKey}></div>
  </aside>`;
}
