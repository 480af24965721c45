// Opening the interface's own windows by label: the book editor and the preferences.
import { appWindow } from '../shell.js';
import { createWindowOpener } from './window-opener.js';

export { PREFERENCES_PAGES } from './windows-pages.js';

export function editorAddress(sessionId) {
  return `/?window=preview&session=${encodeURIComponent(sessionId)}`;
}

export function preferencesAddress(page) {
  return `/?window=preferences&page=${page}`;
}

const openByLabel = createWindowOpener(appWindow);
// The session of the editor window this page opened last; an editor never changes its session.
let editorSession = null;

// Opens the editor window for the session; an open editor is brought forward and given the
// focus instead. Answers "created", "shown" when the open editor shows this session, or
// "another-book" when it shows another one, so that the window asking can say why this book did
// not open.
export function openEditorWindow(sessionId) {
  return openByLabel('preview', {
    whenOpen: async (existing) => {
      await existing.show();
      await existing.setFocus();
      return editorSession !== null && editorSession !== sessionId ? 'another-book' : 'shown';
    },
    create: async () => {
      await appWindow.create('preview', {
        url: editorAddress(sessionId),
        title: 'Tessarine Editor',
        width: 1280,
        height: 820,
        minWidth: 1000,
        minHeight: 680,
        resizable: true,
        center: true,
        focus: true,
        alwaysOnTop: false,
        backgroundColor: '#f5f5f4',
      });
      editorSession = sessionId;
      return 'created';
    },
  });
}

// Opens the preferences window on the page, or hands the open one to `whenOpen`.
export function openPreferencesWindow(page, whenOpen) {
  return openByLabel('preferences', { whenOpen, create: () => createPreferencesWindow(page) });
}

function createPreferencesWindow(page) {
  return appWindow.create('preferences', {
    url: preferencesAddress(page),
    title: 'Tessarine Settings',
    width: 900,
    height: 680,
    minWidth: 760,
    minHeight: 560,
    resizable: true,
    center: true,
    focus: true,
    decorations: true,
    backgroundColor: '#ffffff',
  });
}
