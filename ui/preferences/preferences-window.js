// The preferences window: a sidebar with the pages and "Help & feedback", and the shown page.
// The main window switches the page with `preferences_set_page`.
import { event as shellEvent } from '../shell.js';
import { html, useEffect, useState } from '../shared/html.js';
import { InfoIcon, SettingsIcon } from '../shared/icons.js';
import { PREFERENCES_PAGES } from '../frame/windows-pages.js';
import { GeneralPage } from './general-page.js';
import { AboutPage } from './about-page.js';
import { HelpDialog } from './help-dialog.js';

const PAGES = {
  settings: { label: 'General', Icon: SettingsIcon, Page: GeneralPage },
  about: { label: 'About', Icon: InfoIcon, Page: AboutPage },
};

export function PreferencesWindow({ initialPage }) {
  const [page, setPage] = useState(initialPage);
  const [helpOpen, setHelpOpen] = useState(false);
  useEffect(() => {
    const stop = shellEvent.listen('preferences_set_page', ({ payload }) => {
      if (PREFERENCES_PAGES.includes(payload)) setPage(payload);
    });
    return () => { stop.then((unlisten) => unlisten()).catch((e) => console.warn(e)); };
  }, []);
  const { label, Page } = PAGES[page];
  return html`<div class="settings-window" data-page=${page}>
    <aside class="settings-sidebar" data-drag-region>
      <div class="settings-title-block">
        <img src="/images/icon.svg" alt="" width="36" height="36" />
        <div><strong>Tessarine</strong><span class="tsn-text-muted">Settings</span></div>
      </div>
      <nav class="settings-nav" aria-label="Preferences">
        ${PREFERENCES_PAGES.map((id) => {
          const { label: name, Icon } = PAGES[id];
          return html`<button type="button"
            class=${`settings-nav-button${page === id ? ' settings-nav-button-current' : ''}`}
            aria-current=${page === id ? 'page' : undefined}
            onClick=${() => setPage(id)}><${Icon} size=${18} />${name}</button>`;
        })}
      </nav>
      <button type="button" class="tsn-button tsn-button-ghost settings-help-button"
        onClick=${() => setHelpOpen(true)}>Help & feedback</button>
    </aside>
    <section class="settings-main">
      <header class="settings-header" data-drag-region>
        <h1 class="settings-heading">${label}</h1>
      </header>
      <div class="settings-page"><${Page} /></div>
    </section>
    ${helpOpen && html`<${HelpDialog} onClose=${() => setHelpOpen(false)} />`}
  </div>`;
}
