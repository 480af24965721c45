// The General page: the export folder, whether the folder opens after an export, and the
// user's own Mistral API key. Every settings change saves the whole record at once.
import { dialog, path as shellPath } from '../shell.js';
import { Button, Switch } from '../shared/controls.js';
import { html, useEffect, useRef, useState } from '../shared/html.js';
import { FolderIcon } from '../shared/icons.js';
import { useServices } from '../frame/root-services.js';
import { INITIAL_SETTINGS, shownSettings } from './settings-record.js';
import { MistralKeySection } from './mistral-key-section.js';

async function defaultExportFolder() {
  return shellPath.join(await shellPath.documentDir(), 'Tessarine');
}

export function GeneralPage() {
  const services = useServices();
  const [settings, setSettings] = useState(INITIAL_SETTINGS);
  // The latest record, for saves started before a re-render.
  const current = useRef(INITIAL_SETTINGS);
  const keep = (next) => { current.current = next; setSettings(next); };

  useEffect(() => {
    let live = true;
    (async () => {
      try {
        const folder = await defaultExportFolder();
        const stored = await services.backend.getUserSettings();
        if (live) keep(shownSettings(stored, folder));
      } catch (error) {
        console.error('Failed to load settings:', error);
        if (live) services.showStatus('Failed to load settings, using defaults', 'error');
      }
    })();
    return () => { live = false; };
  }, []);

  const chooseFolder = async () => {
    try {
      const picked = await dialog.open({
        directory: true, multiple: false, defaultPath: current.current.outputDirectory || undefined,
      });
      const folder = Array.isArray(picked) ? picked[0] : picked;
      if (!folder) return;
      const next = { ...current.current, outputDirectory: folder };
      await services.backend.saveUserSettings(next);
      keep(next);
    } catch (error) {
      console.error('Failed to select directory:', error);
      services.showStatus('Failed to select directory', 'error');
    }
  };

  const setOpenAfterExport = async (value) => {
    const before = current.current;
    const next = { ...before, openFolderAfterConversion: value };
    keep(next);
    try {
      await services.backend.saveUserSettings(next);
    } catch (error) {
      console.error('Failed to save settings:', error);
      keep(before);
      services.showStatus('Failed to save settings', 'error');
    }
  };

  const toggle = () => setOpenAfterExport(!current.current.openFolderAfterConversion);
  const onRowKey = (keyEvent) => {
    if (keyEvent.target !== keyEvent.currentTarget) return;
    if (keyEvent.key === 'Enter' || keyEvent.key === ' ') {
      keyEvent.preventDefault();
      toggle();
    }
  };

  return html`<div class="prefs-page">
    <section class="prefs-section" aria-labelledby="prefs-export-heading">
      <h2 class="prefs-section-heading" id="prefs-export-heading">Export</h2>
      <p class="tsn-text-muted">Choose where your EPUB files are saved.</p>
      <div class="prefs-row">
        <label class="prefs-row-label" for="prefs-export-folder">Export folder</label>
        <div class="prefs-folder">
          <input id="prefs-export-folder" class="tsn-input prefs-folder-field" type="text" readonly
            value=${settings.outputDirectory} title=${settings.outputDirectory} />
          <${Button} onClick=${chooseFolder}><${FolderIcon} size=${16} />Choose folder…<//>
        </div>
      </div>
      <div class="prefs-row prefs-row-toggle" role="button" tabindex="0"
        aria-label="Open the folder after exporting an EPUB" onClick=${toggle} onKeyDown=${onRowKey}>
        <span class="prefs-row-label">After export</span>
        <span class="prefs-switch-line">
          <span onClick=${(e) => e.stopPropagation()}>
            <${Switch} id="prefs-open-after-export" checked=${settings.openFolderAfterConversion}
              onChange=${setOpenAfterExport} label="Open the folder after exporting an EPUB" />
          </span>
          <span>Open the folder after exporting an EPUB</span>
        </span>
      </div>
    </section>
    <${MistralKeySection} />
  </div>`;
}
