// The latest in-app notice, shown once per notice version in the main window. Which versions
// were shown is kept in local storage; the server is told when one is shown. Failures are only
// logged: the window works without the card.
import { html, useEffect, useRef, useState } from '../shared/html.js';
import { CloseIcon } from '../shared/icons.js';
import { isNewNotice, safeLinkAddress, SHOWN_NOTICE_KEY, shownNoticeVersion } from './notice-rules.js';
import { safeNoticeBody } from './notice-body.js';
import { opener } from '../shell.js';
import { useServices } from './root-services.js';

export function NoticeCard() {
  const { backend } = useServices();
  const [notice, setNotice] = useState(null);
  const body = useRef(null);

  useEffect(() => {
    backend.getLatestAppNotification().then((latest) => {
      const shown = shownNoticeVersion(localStorage.getItem(SHOWN_NOTICE_KEY));
      if (!latest || !isNewNotice(latest, shown)) return;
      setNotice(latest);
      localStorage.setItem(SHOWN_NOTICE_KEY, String(latest.version));
      backend.reportAppNotificationRead(latest.version)
        .catch((error) => console.warn('Failed to report notification display:', error));
    }).catch((error) => console.warn('Failed to load app notification:', error));
  }, []);

  useEffect(() => {
    if (notice && body.current) body.current.replaceChildren(safeNoticeBody(notice.body_html));
  }, [notice]);

  if (!notice) return null;
  const openLink = (clickEvent) => {
    const link = clickEvent.target instanceof Element ? clickEvent.target.closest('a') : null;
    if (!link) return;
    clickEvent.preventDefault();
    const address = safeLinkAddress(link.getAttribute('href'));
    if (address) opener.openUrl(address).catch((error) => console.error('Failed to open link:', error));
  };
  return html`<aside class="notice-card" role="status" aria-live="polite">
    <div class="notice-card-accent"></div>
    <div class="notice-card-content">
      <div class="notice-card-head">
        <span class="notice-card-label">NOTICE</span>
        <button type="button" class="tsn-icon-button notice-card-close" aria-label="Close notification"
          onClick=${() => setNotice(null)}><${CloseIcon} size=${16} /></button>
      </div>
      <h2 class="notice-card-title">${notice.title}</h2>
      <div class="notice-card-body" ref=${body} onClick=${openLink}></div>
    </div>
  </aside>`;
}
