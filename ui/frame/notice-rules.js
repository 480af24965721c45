// Which in-app notice to show and which links in its body may open: plain rules, no DOM.

export const SHOWN_NOTICE_KEY = 'tessarine:last-app-notification-version';

// The highest version already shown, from its stored text: anything but a whole number above 0
// within the exactly representable range counts as 0.
export function shownNoticeVersion(text) {
  if (typeof text !== 'string' || !/^\d+$/.test(text.trim())) return 0;
  const value = Number(text.trim());
  return Number.isSafeInteger(value) && value > 0 ? value : 0;
}

// Whether `notice` is newer than the version already shown.
export function isNewNotice(notice, shownVersion) {
  const version = notice?.version;
  return Number.isSafeInteger(version) && version > shownVersion;
}

// The normalised address when it is an https or mailto URL, else null.
export function safeLinkAddress(href) {
  if (typeof href !== 'string') return null;
  try {
    const url = new URL(href);
    return url.protocol === 'https:' || url.protocol === 'mailto:' ? url.href : null;
  } catch {
    return null;
  }
}
