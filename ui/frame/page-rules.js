// Rules every window follows from the start: no reload or view-source keys, no dragging of
// the page's own elements, and a context menu only where it helps: the native editing menus
// on text fields, a one-item copy menu on selected text in the copy regions, nothing else.
// Elements marked `data-drag-region` move the window when pressed, except on their controls.
import { appWindow, menu } from '../shell.js';

const TEXT_INPUT_TYPES = new Set(['email', 'number', 'password', 'search', 'tel', 'text', 'url']);
const COPY_REGIONS = [
  '.preview-page-content',
  '.conversion-file-copy',
  '.history-book-copy',
  '.conversion-error-detail',
  '.conversion-review-ready p',
].join(', ');
const EDGE_GAP = 8;
const isApple = /Mac|iPhone|iPad/.test(navigator.platform || navigator.userAgent);

function blockReloadKeys(keyEvent) {
  const key = String(keyEvent.key ?? '').toLowerCase();
  const command = keyEvent.ctrlKey || keyEvent.metaKey;
  if (keyEvent.key === 'F5' || (command && (key === 'r' || key === 'u'))) {
    keyEvent.preventDefault();
    keyEvent.stopPropagation();
  }
}

function textFieldOf(target) {
  const field = target instanceof Element ? target.closest('textarea, input') : null;
  if (!field) return null;
  if (field.tagName === 'INPUT' && !TEXT_INPUT_TYPES.has((field.type || 'text').toLowerCase())) {
    return null;
  }
  return field;
}

function selectedTextIn(region) {
  const selection = window.getSelection();
  if (!selection || selection.rangeCount === 0) return '';
  const text = selection.toString();
  if (text.trim() === '') return '';
  if (!region.contains(selection.anchorNode) || !region.contains(selection.focusNode)) return '';
  return text;
}

async function copyText(text) {
  try {
    await navigator.clipboard.writeText(text);
  } catch (error) {
    // The clipboard API may be missing; the editing command reaches the same clipboard.
    if (!document.execCommand('copy')) console.warn('Failed to copy:', error);
  }
}

// The page's own "Copy" menu for selected text.
class CopyMenu {
  constructor() {
    this.element = null;
    this.text = '';
    this.returnFocus = null;
    this.onPointerDown = (e) => { if (!this.element?.contains(e.target)) this.close(false); };
    this.onKeyDown = (e) => this.keyDown(e);
    this.onDismiss = () => this.close(false);
    this.onBlur = () => this.close(true);
  }

  open(text, x, y) {
    this.close(false);
    this.text = text;
    this.returnFocus = document.activeElement;
    const element = document.createElement('div');
    element.className = 'workspace-copy-menu';
    element.setAttribute('role', 'menu');
    element.setAttribute('aria-label', 'Selected text');
    const item = document.createElement('button');
    item.type = 'button';
    item.className = 'workspace-copy-menu-item';
    item.setAttribute('role', 'menuitem');
    const label = document.createElement('span');
    label.textContent = 'Copy';
    const shortcut = document.createElement('span');
    shortcut.className = 'workspace-copy-menu-shortcut';
    shortcut.textContent = isApple ? '⌘C' : 'Ctrl+C';
    item.append(label, shortcut);
    item.addEventListener('click', () => this.copy());
    element.append(item);
    document.body.append(element);
    const { width, height } = element.getBoundingClientRect();
    const left = Math.max(EDGE_GAP, Math.min(x, window.innerWidth - width - EDGE_GAP));
    const top = Math.max(EDGE_GAP, Math.min(y, window.innerHeight - height - EDGE_GAP));
    element.style.left = `${left}px`;
    element.style.top = `${top}px`;
    this.element = element;
    this.watch(true);
  }

  // The events that close the open menu.
  watch(on) {
    const method = on ? 'addEventListener' : 'removeEventListener';
    document[method]('pointerdown', this.onPointerDown, true);
    document[method]('keydown', this.onKeyDown, true);
    document[method]('scroll', this.onDismiss, true);
    window[method]('resize', this.onDismiss);
    window[method]('blur', this.onBlur);
  }

  keyDown(keyEvent) {
    const key = keyEvent.key;
    if (key === 'Escape' || key === 'Tab') {
      this.close(key === 'Escape');
    } else if ((keyEvent.ctrlKey || keyEvent.metaKey) && String(key).toLowerCase() === 'c') {
      keyEvent.preventDefault();
      this.copy();
    } else if (String(key).startsWith('Arrow')) {
      keyEvent.preventDefault();
      this.element?.querySelector('button')?.focus();
    }
  }

  async copy() {
    const text = this.text;
    this.close(true);
    await copyText(text);
  }

  close(restoreFocus) {
    if (!this.element) return;
    this.element.remove();
    this.element = null;
    this.watch(false);
    if (restoreFocus && this.returnFocus instanceof HTMLElement) this.returnFocus.focus();
    this.returnFocus = null;
  }
}

const DRAG_REGION = '[data-drag-region]';
const DRAG_EXEMPT = 'a, button, input, label, select, textarea, [role="button"], [contenteditable]';

// A single press of the primary button on a drag region, outside its controls, moves the window.
function moveWindowFromRegion(pressEvent) {
  if (pressEvent.button !== 0 || pressEvent.detail > 1) return;
  const target = pressEvent.target instanceof Element ? pressEvent.target : null;
  const region = target?.closest(DRAG_REGION);
  if (!region) return;
  const control = target.closest(DRAG_EXEMPT);
  if (control && region.contains(control)) return;
  pressEvent.preventDefault();
  appWindow.getCurrent().startDragging()
    .catch((error) => console.warn('Failed to move the window:', error));
}

export function installPageRules() {
  document.addEventListener('keydown', blockReloadKeys, true);
  document.addEventListener('dragstart', (e) => e.preventDefault(), true);
  // A file dropped on the page must not replace it; the shell reports drops separately.
  document.addEventListener('dragover', (e) => e.preventDefault());
  document.addEventListener('drop', (e) => e.preventDefault());
  document.addEventListener('mousedown', moveWindowFromRegion);

  // The native menus are built once and reused.
  const editMenu = menu.create(['undo', 'redo', 'separator', 'cut', 'copy', 'paste', 'separator',
    'select_all']).catch((error) => { console.error('Failed to build the edit menu:', error); });
  const readOnlyMenu = menu.create(['copy', 'separator', 'select_all'])
    .catch((error) => { console.error('Failed to build the copy menu:', error); });
  const copyMenu = new CopyMenu();
  const popup = async (built) => {
    const id = await built;
    if (id !== undefined) await menu.popup(id).catch((e) => console.error(e));
  };

  document.addEventListener('contextmenu', (menuEvent) => {
    menuEvent.preventDefault();
    const target = menuEvent.target;
    const field = textFieldOf(target);
    if (field) {
      if (field.disabled) return;
      field.focus();
      popup(field.readOnly ? readOnlyMenu : editMenu);
      return;
    }
    if (target instanceof HTMLElement && target.isContentEditable) {
      target.focus();
      popup(editMenu);
      return;
    }
    const region = target instanceof Element ? target.closest(COPY_REGIONS) : null;
    const text = region ? selectedTextIn(region) : '';
    if (text) copyMenu.open(text, menuEvent.clientX, menuEvent.clientY);
  });
}
