// Services the root component gives every screen below it: toasts, opening the preferences
// on a page, opening the editor, and recording whether a conversion runs (read by the main
// window's close guard).
import { event as shellEvent } from '../shell.js';
import { backendCommands } from './backend.js';
import { openEditorWindow, openPreferencesWindow, PREFERENCES_PAGES } from './windows.js';
import { Toast } from './toast.js';
import { messageOf } from '../shared/format.js';
import {
  createContext, html, useCallback, useContext, useMemo, useRef, useState,
} from '../shared/html.js';

const ServicesContext = createContext(null);

export function useServices() {
  return useContext(ServicesContext);
}

const TOAST_MILLISECONDS = 5000;
const ANOTHER_BOOK_OPEN =
  'Another book is open in the editor. Close it, then open this one from the Library.';

export function RootServices({ children }) {
  const [toast, setToast] = useState(null);
  const conversionInProgress = useRef(false);

  // `untilSeen`: for a toast raised as another window comes over this one. It stays, whatever
  // other timers fire, until this window next gets the focus; its own timer starts then.
  const showStatus = useCallback((message, kind = 'info', { untilSeen = false } = {}) => {
    const shown = { message: String(message), kind, waiting: untilSeen };
    setToast(shown);
    // Each call clears whatever toast shows when its own timer fires, unless that one still waits.
    const startTimer = () => setTimeout(
      () => setToast((current) => (current?.waiting ? current : null)), TOAST_MILLISECONDS);
    if (!untilSeen) {
      startTimer();
      return;
    }
    window.addEventListener('focus', () => {
      setToast((current) => (current === shown ? { ...shown, waiting: false } : current));
      startTimer();
    }, { once: true });
  }, []);

  const switchToTab = useCallback(async (page) => {
    if (!PREFERENCES_PAGES.includes(page)) return;
    try {
      await openPreferencesWindow(page, async (existing) => {
        await shellEvent.emit('preferences_set_page', page)
          .catch((error) => console.warn('Failed to switch the preferences page:', error));
        try {
          await existing.show();
          await existing.setFocus();
        } catch (error) {
          console.warn('Failed to focus the preferences window:', error);
        }
      });
    } catch (error) {
      console.error('Failed to open settings:', error);
      showStatus('Failed to open settings', 'error');
    }
  }, [showStatus]);

  // Opens the editor for a session and says why when it does not; answers what happened
  // ("created", "shown", "another-book" or "failed") and never rejects.
  const openEditor = useCallback(async (sessionId) => {
    try {
      const outcome = await openEditorWindow(sessionId);
      // The editor now covers this window: the toast waits there until the user comes back.
      if (outcome === 'another-book') showStatus(ANOTHER_BOOK_OPEN, 'error', { untilSeen: true });
      return outcome;
    } catch (error) {
      console.error('Failed to open the editor window:', error);
      showStatus(`Could not open the editor: ${messageOf(error)}`, 'error');
      return 'failed';
    }
  }, [showStatus]);

  const services = useMemo(() => ({
    backend: backendCommands,
    showStatus,
    switchToTab,
    openEditorWindow: openEditor,
    setConversionInProgress: (running) => { conversionInProgress.current = Boolean(running); },
    isConversionInProgress: () => conversionInProgress.current,
  }), [showStatus, switchToTab, openEditor]);

  return html`<${ServicesContext.Provider} value=${services}>
    ${children}
    <${Toast} toast=${toast} onClose=${() => setToast(null)} />
  <//>`;
}
