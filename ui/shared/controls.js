// The shared tsn- controls. Each passes other properties through to its element.
import { html } from './html.js';

const classes = (...names) => names.filter(Boolean).join(' ');

export function Button({ variant = 'secondary', small = false, className, children, ...rest }) {
  return html`<button type="button" ...${rest}
    class=${classes('tsn-button', `tsn-button-${variant}`, small && 'tsn-button-small', className)}>
    ${children}</button>`;
}

export function IconButton({ label, className, children, ...rest }) {
  return html`<button type="button" aria-label=${label} title=${label} ...${rest}
    class=${classes('tsn-icon-button', className)}>${children}</button>`;
}

export function Switch({ checked, onChange, disabled = false, label, id }) {
  return html`<button type="button" role="switch" id=${id} class="tsn-switch"
    aria-checked=${checked ? 'true' : 'false'} aria-label=${label} disabled=${disabled}
    onClick=${() => onChange(!checked)}><span class="tsn-switch-thumb"></span></button>`;
}

export function ProgressBar({ value = null, label }) {
  const indeterminate = value === null || value === undefined;
  return html`<div class=${classes('tsn-progress', indeterminate && 'tsn-progress-indeterminate')}
    role="progressbar" aria-label=${label} aria-valuemin="0" aria-valuemax="100"
    aria-valuenow=${indeterminate ? undefined : value}>
    <div class="tsn-progress-fill"
      style=${indeterminate ? undefined : { width: `${Math.max(0, Math.min(100, value))}%` }}></div>
  </div>`;
}

export function Banner({ kind = 'danger', className, children, ...rest }) {
  return html`<div ...${rest} class=${classes('tsn-banner', `tsn-banner-${kind}`, className)}>
    ${children}</div>`;
}
