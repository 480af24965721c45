// The editor's header: the book title, the save state, "Save" and "Export EPUB".
import { html } from '../shared/html.js';
import { Button } from '../shared/controls.js';
import { CheckIcon, DownloadIcon, Spinner } from '../shared/icons.js';

export function EditorHeader(props) {
  const { title, dirty, draftState, busy, savingDraft, exporting, onSave, onExport } = props;
  let saveState = null;
  if (dirty) {
    saveState = html`<span class="editor-save-state editor-save-state-dirty">Unsaved changes</span>`;
  } else if (draftState === 'saved') {
    saveState = html`<span class="editor-save-state editor-save-state-saved">
      <${CheckIcon} size=${16} />Saved</span>`;
  }
  return html`<header class="editor-header">
    <img class="editor-header-icon" src="/images/icon.svg" alt="" width="28" height="28" />
    <h1 class="editor-title" title=${title}>${title}</h1>
    <div class="editor-header-actions">
      ${saveState}
      <${Button} disabled=${busy} onClick=${onSave}>${savingDraft ? 'Saving…' : 'Save'}<//>
      <${Button} variant="primary" disabled=${busy || title.trim() === ''} onClick=${onExport}>
        ${exporting ? html`<${Spinner} />Exporting…` : html`<${DownloadIcon} size=${18} />Export EPUB`}
      <//>
    </div>
  </header>`;
}
