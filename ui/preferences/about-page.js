// The About page: the version, a manual update check and the maker's links.
import { opener } from '../shell.js';
import { Button } from '../shared/controls.js';
import { html, useEffect, useState } from '../shared/html.js';
import { PRIVACY_URL, SUPPORT_MAIL_LINK, TERMS_URL } from '../shared/build-settings.js';
import { useServices } from '../frame/root-services.js';
import { UpdateChecker } from '../frame/update-checker.js';

export function openAddress(address) {
  opener.openUrl(address).catch((error) => console.error('Failed to open link:', error));
}

export function AboutPage() {
  const services = useServices();
  const [version, setVersion] = useState('1.0.0');
  useEffect(() => {
    services.backend.getAppVersion()
      .then((answer) => setVersion(String(answer)))
      .catch((error) => console.error('Failed to read the version:', error));
  }, []);

  return html`<div class="prefs-page prefs-about">
    <div class="prefs-about-identity">
      <img src="/images/icon.svg" alt="Tessarine" width="72" height="72" />
      <div>
        <h2 class="prefs-about-name">Tessarine</h2>
        <p class="tsn-text-muted prefs-about-version">Version ${version}</p>
      </div>
    </div>
    <div class="prefs-about-update">
      <${UpdateChecker} showManualCheck=${true} autoCheck=${false} manualLabel="Check now" />
    </div>
    <div class="prefs-about-links">
      <${Button} onClick=${() => openAddress(PRIVACY_URL)}>Privacy Policy<//>
      <${Button} onClick=${() => openAddress(TERMS_URL)}>Terms of Service<//>
      <${Button} onClick=${() => openAddress(SUPPORT_MAIL_LINK)}>Report an Issue...<//>
    </div>
    <footer class="prefs-about-footer tsn-text-muted">
      Tessarine turns PDF books into EPUB e-books you can read on any device.
    </footer>
  </div>`;
}
