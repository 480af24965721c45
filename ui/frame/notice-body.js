// The notice body made safe to show: active and embedding elements go with their content,
// other unknown elements give way to their children, kept elements lose every attribute, and a
// link keeps only an https or mailto address.
import { safeLinkAddress } from './notice-rules.js';

const REMOVED = new Set(['embed', 'form', 'iframe', 'math', 'object', 'script', 'style', 'svg']);
const KEPT = new Set(['a', 'br', 'code', 'em', 'li', 'ol', 'p', 'strong', 'ul']);

function copySafe(source, target, owner) {
  for (const node of source.childNodes) {
    if (node.nodeType === Node.TEXT_NODE) {
      target.append(owner.createTextNode(node.data));
      continue;
    }
    if (node.nodeType !== Node.ELEMENT_NODE) continue;
    const name = node.localName;
    if (REMOVED.has(name)) continue;
    const address = name === 'a' ? safeLinkAddress(node.getAttribute('href')) : null;
    if (!KEPT.has(name) || (name === 'a' && address === null)) {
      copySafe(node, target, owner);
      continue;
    }
    const copy = owner.createElement(name);
    if (address !== null) copy.setAttribute('href', address);
    copySafe(node, copy, owner);
    target.append(copy);
  }
}

// A fragment of the current document holding the safe form of `bodyHtml`.
export function safeNoticeBody(bodyHtml) {
  const parsed = new DOMParser().parseFromString(String(bodyHtml ?? ''), 'text/html');
  const fragment = document.createDocumentFragment();
  copySafe(parsed.body, fragment, document);
  return fragment;
}
