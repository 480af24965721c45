// The update checker: looks for a newer release (silently at start and every interval in the
// main window, on request on the About page) and shows the update dialog, from which the user
// installs with visible progress, postpones or skips the version. The reminder lives only in
// memory; the skipped version in local storage until a manual check clears it.
import { dialog, event as shellEvent, opener } from '../shell.js';
import { Button, ProgressBar } from '../shared/controls.js';
import { messageOf } from '../shared/format.js';
import { html, useCallback, useEffect, useRef, useState } from '../shared/html.js';
import { CloseIcon, Spinner } from '../shared/icons.js';
import { useServices } from './root-services.js';
import {
  asSentence, EMPTY_PROGRESS, progressDetail, progressValue, REMIND_LATER_MILLISECONDS,
  silentCheckShows, SKIPPED_VERSION_KEY, updateMode,
} from './update-rules.js';

const NO_NOTES = 'This release includes important improvements and fixes.';
// Between windows: a checker whose install runs says so at its start and end, and answers the
// question that every checker asks when it appears or shows an update. The back end refuses a
// second install anyway; this keeps "Update now" disabled in the other windows meanwhile.
const INSTALL_RUNNING_EVENT = 'update-install-running';
const INSTALL_QUERY_EVENT = 'update-install-query';

function announceInstall(running) {
  shellEvent.emit(INSTALL_RUNNING_EVENT, { running })
    .catch((error) => console.warn('Failed to announce the update install:', error));
}

function askForRunningInstall() {
  shellEvent.emit(INSTALL_QUERY_EVENT, {})
    .catch((error) => console.warn('Failed to ask for a running update install:', error));
}

export function UpdateChecker({
  showManualCheck = false, autoCheck = true, autoCheckInterval = 60, manualLabel = 'Check now',
  apiRef,
}) {
  const services = useServices();
  const [installedVersion, setInstalledVersion] = useState(null);
  const [update, setUpdate] = useState(null);
  const [mode, setMode] = useState('optional');
  const [dismissed, setDismissed] = useState(false);
  const [checking, setChecking] = useState(false);
  const [installing, setInstalling] = useState(false);
  const [installingElsewhere, setInstallingElsewhere] = useState(false);
  const [installError, setInstallError] = useState('');
  const [progress, setProgress] = useState(EMPTY_PROGRESS);
  // Read inside callbacks that outlive a render.
  const busy = useRef({ checking: false, installing: false });
  const remindUntil = useRef(0);
  const version = useRef(null);

  const check = useCallback(async (silent) => {
    if (busy.current.checking || busy.current.installing) return;
    busy.current.checking = true;
    setChecking(true);
    try {
      if (version.current === null) {
        version.current = String(await services.backend.getAppVersion());
        setInstalledVersion(version.current);
      }
      const answer = await services.backend.checkForUpdates();
      if (!answer?.success) throw new Error(answer?.message ?? 'Unknown error');
      if (!answer.available || !answer.version) {
        setUpdate(null);
        if (!silent) {
          await dialog.message('You’re using the latest version.', { title: 'Tessarine', kind: 'info' })
            .catch((error) => console.warn('Failed to show the update result:', error));
        }
        return;
      }
      const offeredMode = updateMode(answer);
      if (silent && !silentCheckShows({
        mode: offeredMode, version: answer.version, remindUntil: remindUntil.current,
        skippedVersion: localStorage.getItem(SKIPPED_VERSION_KEY), now: Date.now(),
      })) return;
      if (!silent) localStorage.removeItem(SKIPPED_VERSION_KEY);
      // Asked again whenever an update is shown, so a window whose install ended unseen does
      // not keep this one's button disabled.
      setInstallingElsewhere(false);
      askForRunningInstall();
      setUpdate(answer);
      setMode(offeredMode);
      setDismissed(false);
      setInstallError('');
    } catch (error) {
      if (silent) console.warn('Update check failed:', error);
      else services.showStatus(`Failed to check for updates: ${messageOf(error)}`, 'error');
    } finally {
      busy.current.checking = false;
      setChecking(false);
    }
  }, [services]);

  const install = useCallback(async () => {
    if (busy.current.installing || !update) return;
    if (update.manual_download_url) {
      try {
        await opener.openUrl(update.manual_download_url);
      } catch (error) {
        setInstallError(messageOf(error));
      }
      return;
    }
    busy.current.installing = true;
    setInstalling(true);
    setInstallError('');
    setProgress(EMPTY_PROGRESS);
    announceInstall(true);
    try {
      // A successful install restarts the program, so an answer always means a failure.
      const answer = await services.backend.installUpdate();
      if (answer && answer.success === false) setInstallError(answer.message);
    } catch (error) {
      setInstallError(messageOf(error));
    } finally {
      busy.current.installing = false;
      setInstalling(false);
      setProgress(EMPTY_PROGRESS);
      announceInstall(false);
    }
  }, [services, update]);

  if (apiRef) apiRef.current = { check, install };

  useEffect(() => {
    const stop = shellEvent.listen('update-download-progress', ({ payload }) => {
      setProgress({
        phase: payload?.phase ?? null,
        downloaded: payload?.downloaded ?? 0,
        total: payload?.total ?? null,
        percent: payload?.percent ?? null,
      });
    });
    stop.catch((error) => console.warn('Failed to listen for update progress:', error));
    return () => { stop.then((unlisten) => unlisten()).catch(() => {}); };
  }, []);

  useEffect(() => {
    const stops = [
      shellEvent.listen(INSTALL_RUNNING_EVENT, ({ payload }) => {
        if (!busy.current.installing) setInstallingElsewhere(payload?.running === true);
      }),
      shellEvent.listen(INSTALL_QUERY_EVENT, () => {
        if (busy.current.installing) announceInstall(true);
      }),
    ];
    Promise.all(stops).then(askForRunningInstall)
      .catch((error) => console.warn('Failed to listen for update installs:', error));
    return () => {
      // A checker that goes away mid-install can no longer report its end.
      if (busy.current.installing) announceInstall(false);
      for (const stop of stops) stop.then((unlisten) => unlisten()).catch(() => {});
    };
  }, []);

  useEffect(() => {
    if (!autoCheck) return undefined;
    check(true);
    const timer = setInterval(() => check(true), autoCheckInterval * 60 * 1000);
    return () => clearInterval(timer);
  }, [autoCheck, autoCheckInterval, check]);

  const optional = mode !== 'required';
  const remindLater = () => {
    if (!optional || busy.current.installing) return;
    remindUntil.current = Date.now() + REMIND_LATER_MILLISECONDS;
    setDismissed(true);
  };
  const skip = () => {
    if (!update) return;
    localStorage.setItem(SKIPPED_VERSION_KEY, update.version);
    setDismissed(true);
  };

  const open = Boolean(update) && !dismissed;
  useEffect(() => {
    if (!open) return undefined;
    const onKey = (keyEvent) => { if (keyEvent.key === 'Escape') remindLater(); };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  });

  return html`
    ${showManualCheck && html`<${Button} className="update-check-button" disabled=${checking}
      onClick=${() => check(false)}>${checking ? html`<${Spinner} />` : null}${manualLabel}<//>`}
    ${open && html`<${UpdateDialog} update=${update} optional=${optional}
      installedVersion=${installedVersion ?? '1.0.0'} installing=${installing}
      installingElsewhere=${installingElsewhere} installError=${installError}
      progress=${progress} onInstall=${install} onRemindLater=${remindLater} onSkip=${skip} />`}`;
}

function UpdateDialog({
  update, optional, installedVersion, installing, installingElsewhere, installError, progress,
  onInstall, onRemindLater, onSkip,
}) {
  const installingPhase = progress.phase === 'installing';
  const mainLabel = installing
    ? (installingPhase ? 'Installing…' : 'Downloading…')
    : (update.manual_download_url ? 'Download update' : 'Update now');
  return html`<div class="tsn-dialog-backdrop"
    onClick=${(clickEvent) => { if (clickEvent.target === clickEvent.currentTarget) onRemindLater(); }}>
    <div class="tsn-dialog update-dialog" role="dialog" aria-modal="true"
      aria-labelledby="update-dialog-title">
      <div class="update-dialog-head">
        <span class=${`tsn-badge${optional ? '' : ' update-dialog-badge-required'}`}>
          ${optional ? 'Update available' : 'Required update'}</span>
        ${optional && !installing && html`<button type="button" class="tsn-icon-button"
          aria-label="Remind me later" onClick=${onRemindLater}><${CloseIcon} size=${18} /></button>`}
      </div>
      <h2 id="update-dialog-title" class="update-dialog-title">Tessarine ${update.version}</h2>
      <p class="tsn-text-muted update-dialog-versions">
        Installed ${installedVersion} · New ${update.version}</p>
      ${!optional && html`<p class="tsn-text-danger update-dialog-required">
        This version is no longer supported. Update to continue using the app.</p>`}
      <h3 class="update-dialog-notes-title">What's new</h3>
      <pre class="update-dialog-notes">${update.body || NO_NOTES}</pre>
      ${installing && html`<div class="update-dialog-progress">
        <div class="update-dialog-progress-label">
          <span>${installingPhase ? 'Installing update' : 'Downloading update'}</span>
          <span class="tsn-text-muted">${progressDetail(progress)}</span>
        </div>
        <${ProgressBar} value=${progressValue(progress)} label="Update progress" />
      </div>`}
      ${installError && html`<p class="tsn-text-danger update-dialog-error" role="alert">
        ${asSentence(installError)} You can try again.</p>`}
      <div class="update-dialog-actions">
        ${optional && html`<${Button} variant="ghost" disabled=${installing} onClick=${onSkip}>
          Skip this version<//>`}
        ${optional && html`<${Button} disabled=${installing} onClick=${onRemindLater}>
          Remind me later<//>`}
        <${Button} variant="primary" disabled=${installing || installingElsewhere}
          onClick=${onInstall}>
          ${installing ? html`<${Spinner} />` : null}${mainLabel}<//>
      </div>
    </div>
  </div>`;
}
