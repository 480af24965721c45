// Book settings: title, author, cover and typography. Title, author and typography are kept
// in the editor and stored with the next settings save; a cover is stored when picked.
import { html } from '../shared/html.js';
import { IconButton } from '../shared/controls.js';
import { ChevronRightIcon, CloseIcon, ImageIcon, SettingsIcon } from '../shared/icons.js';
import { usePanelToggle } from './panel-toggle.js';

const TYPEFACES = [['serif', 'Serif'], ['sans-serif', 'Sans serif'], ['monospace', 'Mono']];
const TEXT_SIZES = [90, 100, 110, 120];
const LINE_SPACINGS = [1.4, 1.6, 1.8, 2];
const TEXT_LIMIT = 250;

function Choices({ label, name, options, value, onChoose }) {
  return html`<fieldset class="editor-choices">
    <legend>${label}</legend>
    <div class="editor-choice-row">
      ${options.map(([optionValue, text]) => html`<label
        class=${`editor-choice${optionValue === value ? ' editor-choice-current' : ''}`}>
        <input type="radio" name=${name} checked=${optionValue === value}
          onChange=${() => onChoose(optionValue)} />
        <span>${text}</span>
      </label>`)}
    </div>
  </fieldset>`;
}

function CoverPicker({ coverDataUrl, onChoose, onRemove }) {
  return html`<div class="editor-field">
    <span class="editor-field-label">Cover</span>
    <button type="button" class="editor-cover-picker" title="Choose custom cover image"
      aria-label="Choose cover" onClick=${onChoose}>
      ${coverDataUrl ? html`
        <img class="editor-cover-image" src=${coverDataUrl} alt="Selected cover" />
        <span class="editor-cover-overlay">Change cover</span>` : html`
        <span class="editor-cover-empty">
          <${ImageIcon} size=${26} />
          <span class="editor-cover-empty-title">Choose cover</span>
          <span class="tsn-text-muted">JPG, PNG, WebP</span>
        </span>`}
    </button>
    ${coverDataUrl && html`<button type="button" class="tsn-button tsn-button-ghost tsn-button-small
      editor-cover-remove" title="Remove cover image" onClick=${onRemove}>
      <${CloseIcon} size=${16} />Remove cover</button>`}
  </div>`;
}

export function BookSettingsPanel(props) {
  const {
    open, onOpen, locked, book, onBook, style, onStyle, coverDataUrl, savingDraft, onChooseCover,
    onRemoveCover,
  } = props;
  const { panel, toggle } = usePanelToggle(open, onOpen);
  if (!open) {
    return html`<aside class="editor-side editor-side-collapsed editor-settings" inert=${locked}
      aria-label="Book settings" ref=${panel}>
      <${IconButton} label="Show book settings" data-panel-toggle onClick=${() => toggle(true)}>
        <${SettingsIcon} size=${18} /><//>
    </aside>`;
  }
  const titleBlank = book.title.trim() === '';
  return html`<aside class="editor-side editor-settings" aria-label="Book settings" inert=${locked}
    ref=${panel}>
    <div class="editor-side-head">
      <h2>Book settings</h2>
      <${IconButton} label="Collapse book settings" className="editor-side-collapse" data-panel-toggle
        onClick=${() => toggle(false)}><${ChevronRightIcon} size=${18} /><//>
    </div>
    <div class="editor-settings-body">
      <label class="editor-field">
        <span class="editor-field-label">Title</span>
        <input class="tsn-input" type="text" maxlength=${TEXT_LIMIT} value=${book.title}
          disabled=${savingDraft} aria-invalid=${titleBlank ? 'true' : undefined}
          onInput=${(e) => onBook({ ...book, title: e.currentTarget.value })} />
      </label>
      ${titleBlank && html`<p class="editor-field-alert tsn-text-danger" role="alert">
        Enter a title before exporting.</p>`}
      <label class="editor-field">
        <span class="editor-field-label">Author <span class="tsn-text-muted">(optional)</span></span>
        <input class="tsn-input" type="text" maxlength=${TEXT_LIMIT} value=${book.author}
          placeholder="Author name" onInput=${(e) => onBook({ ...book, author: e.currentTarget.value })} />
      </label>
      <${CoverPicker} coverDataUrl=${coverDataUrl} onChoose=${onChooseCover} onRemove=${onRemoveCover} />
      <details class="editor-typography">
        <summary>Typography</summary>
        <${Choices} label="Typeface" name="editor-typeface" options=${TYPEFACES}
          value=${style.font_family} onChoose=${(value) => onStyle({ ...style, font_family: value })} />
        <${Choices} label="Text size" name="editor-text-size"
          options=${TEXT_SIZES.map((size) => [size, `${size}%`])} value=${style.font_size}
          onChoose=${(value) => onStyle({ ...style, font_size: value })} />
        <${Choices} label="Line spacing" name="editor-line-spacing"
          options=${LINE_SPACINGS.map((spacing) => [spacing, String(spacing)])}
          value=${LINE_SPACINGS.find((spacing) => Math.abs(spacing - style.line_height) < 1e-6)}
          onChoose=${(value) => onStyle({ ...style, line_height: value })} />
      </details>
      <p class="editor-settings-note tsn-text-muted">Some e-readers may override these typography settings with their own.</p>
    </div>
  </aside>`;
}
