// Page zoom in percent: presets for the select, steps of the zoom buttons.

export const ZOOM_PRESETS = [50, 75, 85, 100, 125, 150, 200];
export const ZOOM_MIN = 30;
export const ZOOM_MAX = 200;

// The next preset above, or the value + 10 capped at the maximum.
export function zoomIn(value) {
  const preset = ZOOM_PRESETS.find((candidate) => candidate > value);
  return preset ?? Math.min(ZOOM_MAX, value + 10);
}

// The next preset below, or the value - 10 floored at the minimum.
export function zoomOut(value) {
  const preset = [...ZOOM_PRESETS].reverse().find((candidate) => candidate < value);
  return preset ?? Math.max(ZOOM_MIN, value - 10);
}
