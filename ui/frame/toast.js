// The one toast at the bottom right of the window.
import { html } from '../shared/html.js';
import { AlertIcon, CheckIcon, CloseIcon } from '../shared/icons.js';

export function Toast({ toast, onClose }) {
  if (!toast) return null;
  const { message, kind } = toast;
  const closable = kind === 'success' || kind === 'error';
  return html`<div class=${`workspace-toast workspace-toast-${kind}`}
    role=${kind === 'error' ? 'alert' : 'status'}>
    ${kind === 'success' && html`<${CheckIcon} className="workspace-toast-icon" />`}
    ${kind === 'error' && html`<${AlertIcon} className="workspace-toast-icon" />`}
    <span class="workspace-toast-text">${message}</span>
    ${closable && html`<button type="button" class="workspace-toast-close" aria-label="Close"
      onClick=${onClose}><${CloseIcon} size=${16} /></button>`}
  </div>`;
}
