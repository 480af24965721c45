// Zoom out, the preset select and zoom in.
import { html } from '../shared/html.js';
import { IconButton } from '../shared/controls.js';
import { MinusIcon, PlusIcon } from '../shared/icons.js';
import { ZOOM_MAX, ZOOM_MIN, ZOOM_PRESETS, zoomIn, zoomOut } from './zoom.js';

export function ZoomControls({ zoom, onZoom }) {
  // A value the buttons reached between presets shows as its own choice.
  const choices = ZOOM_PRESETS.includes(zoom) ? ZOOM_PRESETS
    : [...ZOOM_PRESETS, zoom].sort((a, b) => a - b);
  return html`<div class="editor-zoom">
    <${IconButton} label="Zoom out" disabled=${zoom <= ZOOM_MIN} onClick=${() => onZoom(zoomOut(zoom))}>
      <${MinusIcon} size=${18} /><//>
    <select class="tsn-input editor-zoom-select" title="Zoom scale" aria-label="Page zoom scale"
      value=${String(zoom)} onChange=${(e) => onZoom(Number(e.currentTarget.value))}>
      ${choices.map((value) => html`<option value=${String(value)}>${value}%</option>`)}
    </select>
    <${IconButton} label="Zoom in" disabled=${zoom >= ZOOM_MAX} onClick=${() => onZoom(zoomIn(zoom))}>
      <${PlusIcon} size=${18} /><//>
  </div>`;
}
