// Texts the screens derive from numbers and paths. Pure functions, no DOM.

const SIZE_UNITS = ['Bytes', 'KB', 'MB', 'GB'];

// "0 Bytes"; otherwise the largest unit that keeps the number at least 1, with at most two
// decimals and no trailing zeros ("1.5 MB").
export function formatFileSize(bytes) {
  const value = Number(bytes);
  if (!Number.isFinite(value) || value <= 0) return '0 Bytes';
  let unit = 0;
  let scaled = value;
  while (scaled >= 1024 && unit < SIZE_UNITS.length - 1) {
    scaled /= 1024;
    unit += 1;
  }
  return `${Number(scaled.toFixed(2))} ${SIZE_UNITS[unit]}`;
}

// Whole seconds as "mm:ss"; minutes keep growing past 99.
export function formatElapsed(seconds) {
  const total = Math.max(0, Math.floor(Number(seconds) || 0));
  const minutes = String(Math.floor(total / 60)).padStart(2, '0');
  const rest = String(total % 60).padStart(2, '0');
  return `${minutes}:${rest}`;
}

export function isValidPageRange(start, end, pageCount) {
  return Number.isInteger(start) && Number.isInteger(end) && start >= 1 && end >= start &&
    end <= pageCount;
}

export function isPdfPath(path) {
  return typeof path === 'string' && path.toLowerCase().endsWith('.pdf');
}

// The last segment after "/" or "\".
export function fileNameOf(path) {
  const segments = String(path ?? '').split(/[/\\]/);
  return segments[segments.length - 1] || 'unknown.pdf';
}

export function titleFromFileName(name) {
  return name.replace(/\.pdf$/i, '');
}

// "OCR failed (mistral_4xx): ..." -> "mistral_4xx".
export function errorCodeOf(message) {
  const match = /^OCR failed \(([^)]*)\):/.exec(String(message ?? ''));
  return match ? match[1] : null;
}

const STAGE_TEXTS = {
  uploading: 'Uploading PDF...',
  reading: 'Reading PDF...',
  ocr_polling: 'Reading PDF...',
  downloading_result: 'Reading PDF...',
  converting_formulas: 'Rendering formulas...',
  building: 'Building EPUB...',
  preparing_preview: 'Preparing preview...',
};

export function stageText(stage) {
  return Object.hasOwn(STAGE_TEXTS, stage) ? STAGE_TEXTS[stage] : 'Processing PDF...';
}

// Unix seconds as a local date with numeric year, short month and numeric day.
export function formatHistoryDate(seconds, locale) {
  const date = new Date(Number(seconds) * 1000);
  if (Number.isNaN(date.getTime())) return '';
  return date.toLocaleDateString(locale, { year: 'numeric', month: 'short', day: 'numeric' });
}

// The message a screen shows for a rejected call: an error object's message, else the value.
export function messageOf(error) {
  if (error && typeof error === 'object' && 'message' in error) return String(error.message);
  return String(error);
}
