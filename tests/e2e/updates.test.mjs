// The update checker as a user meets it, in a copy of the real program installed in a
// versioned layout, against an update host on loopback that signs with its own key: an older
// version's folder removed at start, an optional update offered at start, its download with
// visible progress while the other window cannot start a second install, a release whose
// signature does not verify refused with the installation unchanged, and a required update
// from the About page's manual check. A copy outside a versioned installation is sent to the
// release page instead.
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import {
  chmodSync, existsSync, mkdirSync, readdirSync, readFileSync, readlinkSync, writeFileSync,
} from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By } from 'selenium-webdriver';

import {
  recordingOpener, startUpdateHost, versionedInstallation, writeConfig,
} from './fixtures.mjs';
import { binary, inPage, screenshot, startSession, switchToLabel, visible } from './harness.mjs';

const WAIT = 20000;
const button = (text) => By.xpath(`.//button[normalize-space()=${JSON.stringify(text)}]`);
const textOf = (driver, css) => driver.executeScript(
  'const e = document.querySelector(arguments[0]); return e ? e.textContent.replace(/\\s+/g, " ").trim() : null;',
  css);

const PAYLOAD = randomBytes(3 * 1024 * 1024);
// What a release's signature vouches for besides the bytes: the archive's name and version.
const TRUSTED_COMMENT = 'timestamp:1740819900\tfile:tessarine.zip\tversion:1.1.0';

function manifest(host, { required = false, signed = PAYLOAD, releasePage } = {}) {
  return {
    version: '1.1.0',
    notes: 'Faster exports.\nSharper page images.',
    pub_date: '2026-12-01T09:00:00Z',
    required,
    ...(releasePage ? { release_page: releasePage } : {}),
    platforms: {
      'linux-x86_64': {
        url: host.url('/downloads/tessarine.zip'),
        signature: host.sign(signed, TRUSTED_COMMENT),
        size: PAYLOAD.length,
      },
    },
  };
}

const isEnabled = async (driver, text) => driver.findElement(button(text)).isEnabled();

describe('the update checker', () => {
  let session;
  let driver;
  let host;
  let installRoot;

  before(async () => {
    host = await startUpdateHost(PAYLOAD);
    // The download the host serves is not what it signed: installing must refuse it.
    host.manifest = manifest(host, { signed: Buffer.from('another release') });
    session = await startSession({
      prepareHome: (dir) => {
        writeConfig(dir);
        versionedInstallation(dir, binary);
        installRoot = path.join(dir, 'app');
        // What an earlier update left: the version it replaced.
        mkdirSync(path.join(installRoot, '0.9.0'));
        writeFileSync(path.join(installRoot, '0.9.0', 'tessarine'), '#!/bin/sh\n');
        chmodSync(path.join(installRoot, '0.9.0', 'tessarine'), 0o755);
        return {
          TESSARINE_UPDATE_ENDPOINT: host.url('/release/tessarine/latest.json'),
          TESSARINE_UPDATE_PUBLIC_KEY: host.publicKey,
        };
      },
      program: (dir) => path.join(dir, 'app', 'current', 'tessarine'),
    });
    ({ driver } = session);
  });
  after(async () => {
    await session?.stop();
    host?.server.close();
  });

  it('offers the update found at start and shows its download before refusing a bad signature', async () => {
    await visible(driver, By.css('.update-dialog'), WAIT);
    // The start removed the older version's folder and kept the running one.
    assert.deepEqual(readdirSync(installRoot).sort(), ['1.0.0', 'current']);
    assert.equal(await textOf(driver, '.update-dialog .tsn-badge'), 'Update available');
    assert.equal(await textOf(driver, '#update-dialog-title'), 'Tessarine 1.1.0');
    assert.equal(await textOf(driver, '.update-dialog-versions'), 'Installed 1.0.0 · New 1.1.0');
    assert.equal(await driver.executeScript(
      'return document.querySelector(".update-dialog-notes").textContent;'),
    'Faster exports.\nSharper page images.');
    await screenshot(driver, 'update-optional');

    const release = host.holdDownload();
    await driver.findElement(button('Update now')).click();
    await driver.wait(async () => /^50% · 1\.5 MB \/ 3\.0 MB$/.test(
      await textOf(driver, '.update-dialog-progress-label .tsn-text-muted') ?? ''), WAIT,
    'half the download shown');
    assert.equal(await textOf(driver, '.update-dialog-progress-label span'), 'Downloading update');
    assert.equal(await isEnabled(driver, 'Downloading…'), false);
    assert.equal(await isEnabled(driver, 'Skip this version'), false);
    await screenshot(driver, 'update-downloading');

    // The About page, opened meanwhile, offers the same update but cannot start a second install.
    const opened = await inPage(driver, `await shell.window.create('preferences', {
      url: '/?window=preferences&page=about', title: 'Tessarine Settings', width: 900,
      height: 680, focus: true });`);
    assert.equal(opened.ok, true, opened.error);
    await switchToLabel(driver, 'preferences');
    await (await visible(driver, button('Check now'))).click();
    await visible(driver, By.css('.update-dialog'), WAIT);
    await driver.wait(async () => !(await isEnabled(driver, 'Update now')), WAIT,
      'Update now disabled while the main window installs');
    await screenshot(driver, 'update-busy-elsewhere');

    await switchToLabel(driver, 'main');
    release();
    const error = await visible(driver, By.css('.update-dialog-error'), WAIT);
    assert.equal((await error.getText()).replace(/\s+/g, ' ').trim(),
      "Failed to install update: The update's signature does not match its contents. You can try again.");
    assert.equal(host.downloads, 1);
    assert.equal(await isEnabled(driver, 'Update now'), true);
    await screenshot(driver, 'update-refused');
    // Nothing of the installation changed.
    assert.equal(readlinkSync(path.join(installRoot, 'current')), '1.0.0');
    assert.deepEqual(readdirSync(installRoot).sort(), ['1.0.0', 'current']);
    assert.equal(existsSync(path.join(installRoot, '1.1.0')), false);
    await driver.findElement(button('Remind me later')).click();
    await driver.wait(async () => (await driver.findElements(By.css('.update-dialog'))).length === 0,
      WAIT, 'dialog dismissed');

    // Once the install has ended, the other window may install again.
    await switchToLabel(driver, 'preferences');
    await driver.wait(() => isEnabled(driver, 'Update now'), WAIT, 'Update now enabled again');
    await driver.findElement(button('Remind me later')).click();
    await switchToLabel(driver, 'main');
  });

  it('shows a required update from the About page, without a way to dismiss it', async () => {
    host.manifest = manifest(host, { required: true });
    await driver.findElement(button('Settings')).click();
    await switchToLabel(driver, 'preferences');
    await (await visible(driver, By.xpath('.//nav//button[normalize-space()="About"]'))).click();
    await (await visible(driver, button('Check now'))).click();
    await visible(driver, By.css('.update-dialog'), WAIT);
    assert.equal(await textOf(driver, '.update-dialog .tsn-badge'), 'Required update');
    assert.equal(await textOf(driver, '.update-dialog-required'),
      'This version is no longer supported. Update to continue using the app.');
    assert.equal((await driver.findElements(button('Remind me later'))).length, 0);
    assert.equal((await driver.findElements(button('Skip this version'))).length, 0);
    assert.equal((await driver.findElements(By.css('[aria-label="Remind me later"]'))).length, 0);
    assert.equal(await isEnabled(driver, 'Update now'), true);
    await screenshot(driver, 'update-required');
  });
});

describe('a copy that cannot update itself', () => {
  let session;
  let driver;
  let host;
  let openedRecord;

  before(async () => {
    host = await startUpdateHost(PAYLOAD);
    host.manifest = manifest(host, { required: true, releasePage: host.url('/releases/1.1.0') });
    // The program under test runs from the build folder, not from a versioned installation.
    session = await startSession({
      prepareHome: (dir) => {
        writeConfig(dir);
        openedRecord = recordingOpener(dir, ['x-scheme-handler/http', 'x-scheme-handler/https']);
        return {
          TESSARINE_UPDATE_ENDPOINT: host.url('/release/tessarine/latest.json'),
          TESSARINE_UPDATE_PUBLIC_KEY: host.publicKey,
        };
      },
    });
    ({ driver } = session);
  });
  after(async () => {
    await session?.stop();
    host?.server.close();
  });

  it('is sent to the release page by a required update, which it can follow', async () => {
    await visible(driver, By.css('.update-dialog'), WAIT);
    assert.equal(await textOf(driver, '.update-dialog .tsn-badge'), 'Required update');
    assert.equal((await driver.findElements(button('Update now'))).length, 0);
    await screenshot(driver, 'update-manual-download');
    await driver.findElement(button('Download update')).click();
    await driver.wait(() => existsSync(openedRecord)
      && readFileSync(openedRecord, 'utf8').includes(host.url('/releases/1.1.0')), WAIT,
    'the release page opened');
    assert.equal(host.downloads, 0);
    assert.equal((await driver.findElements(By.css('.update-dialog-error'))).length, 0);
  });
});
