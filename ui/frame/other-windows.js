// The preferences and editor windows' roots. Their screens are not part of this program yet:
// each window shows what it is for and keeps the frame's behaviour (the preferences window
// follows `preferences_set_page`).
import { event as shellEvent } from '../shell.js';
import { html, useEffect, useState } from '../shared/html.js';
import { PREFERENCES_PAGES } from './windows.js';

const PAGE_LABELS = { settings: 'General', about: 'About' };

export function PreferencesWindow({ initialPage }) {
  const [page, setPage] = useState(initialPage);
  useEffect(() => {
    const stop = shellEvent.listen('preferences_set_page', ({ payload }) => {
      if (PREFERENCES_PAGES.includes(payload)) setPage(payload);
    });
    return () => { stop.then((unlisten) => unlisten()).catch((e) => console.warn(e)); };
  }, []);
  return html`<div class="settings-window" data-page=${page}>
    <aside class="settings-sidebar">
      <div class="settings-title-block">
        <img src="/images/icon.svg" alt="" width="36" height="36" />
        <div><strong>Tessarine</strong><span class="tsn-text-muted">Settings</span></div>
      </div>
      <nav class="settings-nav" aria-label="Preferences">
        ${PREFERENCES_PAGES.map((id) => html`<button type="button"
          class=${`settings-nav-button${page === id ? ' settings-nav-button-current' : ''}`}
          aria-current=${page === id ? 'page' : undefined}
          onClick=${() => setPage(id)}>${PAGE_LABELS[id]}</button>`)}
      </nav>
    </aside>
    <section class="settings-main">
      <h1 class="settings-heading">${PAGE_LABELS[page]}</h1>
      <p class="tsn-text-muted">This page is not available in this version yet.</p>
    </section>
  </div>`;
}

export function PreviewWindow({ session }) {
  return html`<div class="preview-placeholder" data-session=${session}>
    <img src="/images/icon.svg" alt="" width="56" height="56" />
    <h1>Tessarine Editor</h1>
    <p class="tsn-text-muted">The book editor is not available in this version yet.</p>
  </div>`;
}
