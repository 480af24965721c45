// Services the root component gives every screen below it: toasts, opening the preferences
// on a page, opening the editor, and recording whether a conversion runs (read by the main
// window's close guard).
import { event as shellEvent, appWindow } from '../shell.js';
import { backendCommands } from './backend.js';
import { createPreferencesWindow, openEditorWindow, PREFERENCES_PAGES } from './windows.js';
import { Toast } from './toast.js';
import {
  createContext, html, useCallback, useContext, useMemo, useRef, useState,
} from '../shared/html.js';

const ServicesContext = createContext(null);

export function useServices() {
  return useContext(ServicesContext);
}

const TOAST_MILLISECONDS = 5000;

export function RootServices({ children }) {
  const [toast, setToast] = useState(null);
  const conversionInProgress = useRef(false);

  const showStatus = useCallback((message, kind = 'info') => {
    setToast({ message: String(message), kind });
    // Each call clears whatever toast shows when its own timer fires.
    setTimeout(() => setToast(null), TOAST_MILLISECONDS);
  }, []);

  const switchToTab = useCallback(async (page) => {
    if (!PREFERENCES_PAGES.includes(page)) return;
    const existing = await appWindow.getByLabel('preferences').catch((error) => {
      console.warn('Failed to look up the preferences window:', error);
      return null;
    });
    if (existing) {
      await shellEvent.emit('preferences_set_page', page)
        .catch((error) => console.warn('Failed to switch the preferences page:', error));
      try {
        await existing.show();
        await existing.setFocus();
      } catch (error) {
        console.warn('Failed to focus the preferences window:', error);
      }
      return;
    }
    try {
      await createPreferencesWindow(page);
    } catch (error) {
      console.error('Failed to open settings:', error);
      showStatus('Failed to open settings', 'error');
    }
  }, [showStatus]);

  const services = useMemo(() => ({
    backend: backendCommands,
    showStatus,
    switchToTab,
    openEditorWindow,
    setConversionInProgress: (running) => { conversionInProgress.current = Boolean(running); },
    isConversionInProgress: () => conversionInProgress.current,
  }), [showStatus, switchToTab]);

  return html`<${ServicesContext.Provider} value=${services}>
    ${children}
    <${Toast} toast=${toast} onClose=${() => setToast(null)} />
  <//>`;
}
