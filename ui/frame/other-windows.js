// The editor window's root. Its screen is not part of this program yet: the window shows
// what it is for.
import { html } from '../shared/html.js';

export function PreviewWindow({ session }) {
  return html`<div class="preview-placeholder" data-session=${session}>
    <img src="/images/icon.svg" alt="" width="56" height="56" />
    <h1>Tessarine Editor</h1>
    <p class="tsn-text-muted">The book editor is not available in this version yet.</p>
  </div>`;
}
