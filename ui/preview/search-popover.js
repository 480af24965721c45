// The search button and its popover: the query field, "Find", and the hits, each a way to
// its block and to a new chapter. Typing only changes the field; a search runs on Enter or Find.
import { html, useEffect, useRef } from '../shared/html.js';
import { Button, IconButton } from '../shared/controls.js';
import { CloseIcon, ListIcon, SearchIcon } from '../shared/icons.js';

function SearchResults({ results, onClose, onGo, onAdd }) {
  return html`<div class="editor-search-results">
    <div class="editor-search-results-head">
      <span>Results (${results.length})</span>
      <${IconButton} label="Close results" onClick=${onClose}><${CloseIcon} size=${16} /><//>
    </div>
    ${results.length === 0 ? html`<p class="editor-search-empty tsn-text-muted"> No matches found </p>`
      : html`<ul class="editor-search-hits">
        ${results.map((hit) => html`<li key=${`${hit.page_index}:${hit.block_id}:${hit.match_start}`}
          class="editor-search-hit">
          <button type="button" class="editor-search-hit-link" onClick=${() => onGo(hit)}>
            <span class="editor-search-hit-line">${hit.line}</span>
            <span class="editor-search-hit-page">Page ${hit.source_page_number}</span>
          </button>
          <${Button} small onClick=${() => onAdd(hit)}><${ListIcon} size=${14} />Add to contents<//>
        </li>`)}
      </ul>`}
  </div>`;
}

export function SearchPopover(props) {
  const {
    open, onToggle, query, onQuery, searching, onSearch, results, resultsOpen, onCloseResults,
    onClose, onGo, onAdd,
  } = props;
  const active = open || query.trim() !== '';
  const toggle = useRef(null);
  const field = useRef(null);
  // Opening puts the focus in the field.
  useEffect(() => {
    if (open) field.current?.focus();
  }, [open]);
  // Closing from inside the popover gives the focus back to the Search button.
  const closeHere = () => {
    onClose();
    toggle.current?.focus();
  };
  const escape = (keyEvent) => {
    if (keyEvent.key !== 'Escape') return;
    keyEvent.preventDefault();
    keyEvent.stopPropagation();
    closeHere();
  };
  return html`<div class="editor-search">
    <button type="button" aria-label="Search document" aria-expanded=${open ? 'true' : 'false'}
      ref=${toggle}
      class=${`tsn-button tsn-button-secondary tsn-button-small${active ? ' editor-search-active' : ''}`}
      onClick=${onToggle}><${SearchIcon} size=${16} />Search</button>
    ${open && html`<div class="editor-search-popover" role="dialog" aria-label="Search"
      onKeyDown=${escape}>
      <div class="editor-search-row">
        <input class="tsn-input" type="search" placeholder="Find in document…" value=${query}
          ref=${field} aria-label="Find in document"
          onInput=${(e) => onQuery(e.currentTarget.value)}
          onKeyDown=${(e) => { if (e.key === 'Enter') { e.preventDefault(); onSearch(); } }} />
        <${Button} small variant="primary" disabled=${query.trim() === '' || searching}
          onClick=${onSearch}>${searching ? '...' : 'Find'}<//>
        <${IconButton} label="Close search" onClick=${closeHere}><${CloseIcon} size=${16} /><//>
      </div>
      ${resultsOpen && results && html`<${SearchResults} results=${results} onClose=${onCloseResults}
        onGo=${onGo} onAdd=${onAdd} />`}
    </div>`}
  </div>`;
}
