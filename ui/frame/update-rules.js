// What the update checker shows and when: plain rules, no DOM.

export const SKIPPED_VERSION_KEY = 'tessarine_skipped_version';
export const REMIND_LATER_MILLISECONDS = 6 * 60 * 60 * 1000;

export const EMPTY_PROGRESS = Object.freeze({
  phase: null, downloaded: 0, total: null, percent: null,
});

// "800 B", "800 KB", "1.5 MB", "12 MB": steps of 1024 up to GB; one decimal only below 10
// (never for KB).
export function formatUpdateSize(bytes) {
  const value = Math.max(0, Number(bytes) || 0);
  if (value < 1024) return `${value} B`;
  const units = ['KB', 'MB', 'GB'];
  let scaled = value / 1024;
  let unit = 0;
  while (scaled >= 1024 && unit < units.length - 1) {
    scaled /= 1024;
    unit += 1;
  }
  const decimals = unit === 0 || scaled >= 10 ? 0 : 1;
  return `${scaled.toFixed(decimals)} ${units[unit]}`;
}

// The line under "Downloading update" while an install runs.
export function progressDetail({ phase, downloaded, total, percent }) {
  if (phase === 'installing') return 'Finishing…';
  const hasPercent = Number.isFinite(percent);
  if (hasPercent && Number.isFinite(total)) {
    return `${percent}% · ${formatUpdateSize(downloaded)} / ${formatUpdateSize(total)}`;
  }
  if (hasPercent) return `${percent}%`;
  if (downloaded > 0) return formatUpdateSize(downloaded);
  return 'Starting…';
}

// The progress bar's value: 100 once installing, the percentage while known, else moving.
export function progressValue({ phase, percent }) {
  if (phase === 'installing') return 100;
  return Number.isFinite(percent) ? percent : null;
}

// Whether a silent check may show this offer: a required update always; an optional one not
// while a reminder runs nor when the user skipped its version.
export function silentCheckShows({ mode, version, remindUntil, skippedVersion, now }) {
  if (mode === 'required') return true;
  if (now < remindUntil) return false;
  return version !== skippedVersion;
}

export function updateMode(answer) {
  return answer?.required === true ? 'required' : 'optional';
}

// The facility's texts end without a full stop; the retry hint follows as its own sentence.
export function asSentence(text) {
  const trimmed = String(text).trimEnd();
  return /[.!?…]$/.test(trimmed) ? trimmed : `${trimmed}.`;
}
