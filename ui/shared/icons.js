// Line icons drawn in the current text colour, 24-unit grid, square caps to match the
// interface's square corners. Decorative: hidden from assistive technology.
import { html } from './html.js';

function Icon({ size = 20, className = '', children }) {
  return html`<svg class=${`tsn-icon ${className}`.trim()} width=${size} height=${size}
    viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2"
    stroke-linecap="square" stroke-linejoin="miter" aria-hidden="true" focusable="false">
    ${children}</svg>`;
}

const icon = (paths) => (props) => html`<${Icon} ...${props}>${paths}<//>`;

export const UploadIcon = icon(html`<path d="M12 16V4" /><path d="M7 9l5-5 5 5" />
  <path d="M4 15v5h16v-5" />`);
export const FileIcon = icon(html`<path d="M6 2h8l5 5v15H6z" /><path d="M14 2v5h5" />
  <path d="M9 13h7M9 17h7" />`);
export const CloseIcon = icon(html`<path d="M6 6l12 12M18 6L6 18" />`);
export const ArrowRightIcon = icon(html`<path d="M4 12h15" /><path d="M13 6l6 6-6 6" />`);
export const CheckIcon = icon(html`<path d="M4 12l5 5L20 6" />`);
export const AlertIcon = icon(html`<path d="M12 3L2 21h20z" /><path d="M12 10v5" />
  <path d="M12 18v.5" />`);
export const ShieldIcon = icon(html`<path d="M12 2l8 3v6c0 5-3.5 9-8 11-4.5-2-8-6-8-11V5z" />
  <path d="M8.5 12l2.5 2.5L16 9.5" />`);
export const FolderIcon = icon(html`<path d="M2 5h7l2 3h11v12H2z" />`);
export const PencilIcon = icon(html`<path d="M4 20h4L20 8l-4-4L4 16z" /><path d="M13 7l4 4" />`);
export const BookIcon = icon(html`<path d="M4 3h13v18H4z" /><path d="M17 7h3v14H7" />
  <path d="M8 7h5" />`);
export const RefreshIcon = icon(html`<path d="M20 12a8 8 0 1 1-2.4-5.7" /><path d="M20 3v5h-5" />`);
export const ChevronLeftIcon = icon(html`<path d="M15 5l-7 7 7 7" />`);
export const ChevronRightIcon = icon(html`<path d="M9 5l7 7-7 7" />`);
export const SettingsIcon = icon(html`<circle cx="12" cy="12" r="3" />
  <path d="M12 2v3M12 19v3M2 12h3M19 12h3M4.9 4.9l2.1 2.1M17 17l2.1 2.1M4.9 19.1L7 17M17 7l2.1-2.1" />`);
export const InfoIcon = icon(html`<circle cx="12" cy="12" r="9" /><path d="M12 11v6" />
  <path d="M12 7v.5" />`);

export function Spinner() {
  return html`<span class="tsn-spinner" aria-hidden="true"></span>`;
}
export const SearchIcon = icon(html`<circle cx="10.5" cy="10.5" r="6.5" /><path d="M15.5 15.5L21 21" />`);
export const PlusIcon = icon(html`<path d="M12 5v14M5 12h14" />`);
export const MinusIcon = icon(html`<path d="M5 12h14" />`);
export const TrashIcon = icon(html`<path d="M4 7h16" /><path d="M9 7V4h6v3" />
  <path d="M6 7l1 14h10l1-14" /><path d="M10 11v6M14 11v6" />`);
export const UndoIcon = icon(html`<path d="M9 14L4 9l5-5" /><path d="M4 9h10a6 6 0 0 1 0 12h-3" />`);
export const ListIcon = icon(html`<path d="M9 6h12M9 12h12M9 18h12" /><path d="M4 6h1M4 12h1M4 18h1" />`);
export const ImageIcon = icon(html`<path d="M3 4h18v16H3z" /><path d="M3 16l5-5 4 4 3-3 6 6" />
  <circle cx="15.5" cy="8.5" r="1.5" />`);
export const DownloadIcon = icon(html`<path d="M12 4v11" /><path d="M7 10l5 5 5-5" /><path d="M4 20h16" />`);
