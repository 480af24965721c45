// Opening the interface's own windows by label: the book editor and the preferences.
import { appWindow } from '../shell.js';

export { PREFERENCES_PAGES } from './windows-pages.js';

export function editorAddress(sessionId) {
  return `/?window=preview&session=${encodeURIComponent(sessionId)}`;
}

export function preferencesAddress(page) {
  return `/?window=preferences&page=${page}`;
}

// Brings an open editor window forward, or opens one for the session. Answers whether a new
// window was created.
export async function openEditorWindow(sessionId) {
  const existing = await appWindow.getByLabel('preview');
  if (existing) {
    await existing.show();
    await existing.setFocus();
    return false;
  }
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
  return true;
}

export function createPreferencesWindow(page) {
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
