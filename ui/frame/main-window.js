// The main window: top bar with the logo, the navigation between Convert and Library and the
// Settings button; the Convert view stays mounted while the Library is shown. Its root reads
// the OCR key status, answers navigation requests, refreshes the Library after an export and
// guards closing while a conversion runs. It checks for updates silently, at start and hourly.
import { appWindow, dialog, event as shellEvent } from '../shell.js';
import { html, useCallback, useEffect, useState } from '../shared/html.js';
import { SettingsIcon } from '../shared/icons.js';
import { PdfPage } from '../convert/convert-view.js';
import { LibraryView } from '../library/library-view.js';
import { useServices } from './root-services.js';
import { NoticeCard } from './notice-card.js';
import { UpdateChecker } from './update-checker.js';

const CLOSE_WARNING = 'A conversion is currently in progress. Are you sure you want to close the '
  + 'application? This will interrupt the conversion process.';

export function MainWindow() {
  const services = useServices();
  const [tab, setTab] = useState('convert');
  const [keyConfigured, setKeyConfigured] = useState(false);
  const [libraryLoads, setLibraryLoads] = useState(0);

  const readKeyStatus = useCallback(() => {
    services.backend.getMistralKeyStatus()
      .then((status) => setKeyConfigured(Boolean(status?.configured)))
      .catch((error) => console.warn('Failed to read the OCR key status:', error));
  }, []);

  useEffect(() => {
    readKeyStatus();
    const current = appWindow.getCurrent();
    const stops = [
      current.onFocusChanged(({ payload }) => { if (payload) readKeyStatus(); }),
      shellEvent.listen('navigate_to_page', async ({ payload }) => {
        await services.backend.bringWindowToFront();
        await services.switchToTab(payload);
      }),
      shellEvent.listen('pdf_preview_completed', () => setLibraryLoads((n) => n + 1)),
      current.onCloseRequested(async (request) => {
        if (!services.isConversionInProgress()) return;
        let close = false;
        try {
          close = await dialog.ask(CLOSE_WARNING, { title: 'Conversion in Progress', kind: 'warning' });
        } catch (error) {
          console.error('Failed to ask before closing:', error);
        }
        if (!close) request.preventDefault();
      }),
    ];
    return () => {
      for (const stop of stops) {
        stop.then((unlisten) => unlisten()).catch((error) => console.warn(error));
      }
    };
  }, []);

  const showLibrary = () => {
    setTab('library');
    setLibraryLoads((n) => n + 1);
  };

  const navButton = (id, label, onClick) => html`<button type="button"
    class=${`workspace-nav-button${tab === id ? ' workspace-nav-button-current' : ''}`}
    aria-current=${tab === id ? 'page' : undefined} onClick=${onClick}>${label}</button>`;

  return html`<div class="workspace">
    <${UpdateChecker} />
    <header class="workspace-topbar">
      <img class="workspace-logo" src="/images/logo.svg" alt="Tessarine" width="150" height="32" />
      <nav class="workspace-nav" aria-label="Main navigation">
        ${navButton('convert', 'Convert', () => setTab('convert'))}
        ${navButton('library', 'Library', showLibrary)}
      </nav>
      <button type="button" class="tsn-button tsn-button-ghost workspace-settings-button"
        onClick=${() => services.switchToTab('settings')}>
        <${SettingsIcon} size=${18} />Settings</button>
    </header>
    <main class="workspace-main">
      <div class="workspace-notice"><${NoticeCard} /></div>
      <div class="workspace-screen" hidden=${tab !== 'convert'}>
        <${PdfPage} keyConfigured=${keyConfigured} />
      </div>
      <div class="workspace-screen" hidden=${tab !== 'library'}>
        <${LibraryView} loads=${libraryLoads} onShowConvert=${() => setTab('convert')} />
      </div>
    </main>
  </div>`;
}
