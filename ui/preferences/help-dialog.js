// "Help & feedback": the support address to copy or to write to.
import { Button } from '../shared/controls.js';
import { html, useEffect, useRef, useState } from '../shared/html.js';
import { CloseIcon } from '../shared/icons.js';
import { SUPPORT_EMAIL, SUPPORT_MAIL_LINK } from '../shared/build-settings.js';
import { openAddress } from './about-page.js';

const COPIED_MILLISECONDS = 2000;

export function HelpDialog({ onClose }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef(null);
  useEffect(() => () => clearTimeout(timer.current), []);
  useEffect(() => {
    const onKey = (keyEvent) => { if (keyEvent.key === 'Escape') onClose(); };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [onClose]);

  const copy = async () => {
    try {
      await navigator.clipboard.writeText(SUPPORT_EMAIL);
      setCopied(true);
      clearTimeout(timer.current);
      timer.current = setTimeout(() => setCopied(false), COPIED_MILLISECONDS);
    } catch (error) {
      console.error('Failed to copy the address:', error);
    }
  };

  return html`<div class="tsn-dialog-backdrop" onClick=${(e) => { if (e.target === e.currentTarget) onClose(); }}>
    <div class="tsn-dialog prefs-help" role="dialog" aria-modal="true" aria-labelledby="prefs-help-title">
      <div class="prefs-help-head">
        <h2 id="prefs-help-title">Contact me</h2>
        <button type="button" class="tsn-icon-button" aria-label="Close" onClick=${onClose}>
          <${CloseIcon} size=${18} /></button>
      </div>
      <p class="prefs-help-address">${SUPPORT_EMAIL}</p>
      <div class="prefs-help-actions">
        <${Button} onClick=${copy}>${copied ? 'Copied!' : 'Copy Email'}<//>
        <${Button} variant="primary" onClick=${() => openAddress(SUPPORT_MAIL_LINK)}>Open Email App<//>
      </div>
    </div>
  </div>`;
}
