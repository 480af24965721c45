// The side panels' collapse and show buttons: the one the user pressed is replaced by the
// other, so the focus moves to the new button instead of being lost with the old one.
import { useEffect, useRef } from '../shared/html.js';

// Answers the ref for the panel element and `toggle(open)`, which the panel's buttons (marked
// `data-panel-toggle`) call in place of `onOpen`; an open state changed elsewhere leaves the
// focus alone.
export function usePanelToggle(open, onOpen) {
  const panel = useRef(null);
  const pressed = useRef(false);
  useEffect(() => {
    if (!pressed.current) return;
    pressed.current = false;
    panel.current?.querySelector('[data-panel-toggle]')?.focus();
  }, [open]);
  const toggle = (next) => {
    pressed.current = true;
    onOpen(next);
  };
  return { panel, toggle };
}
