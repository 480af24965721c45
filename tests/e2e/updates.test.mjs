// The update checker as a user meets it, in a copy of the real program installed in a
// versioned layout, against an update host on loopback that signs with its own key: an
// optional update offered at start, its download with visible progress, a release whose
// signature does not verify refused with the installation unchanged, and a required update
// from the About page's manual check.
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { existsSync, readdirSync, readlinkSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By } from 'selenium-webdriver';

import { startUpdateHost, versionedInstallation, writeConfig } from './fixtures.mjs';
import { binary, screenshot, startSession, switchToLabel, visible } from './harness.mjs';

const WAIT = 20000;
const button = (text) => By.xpath(`.//button[normalize-space()=${JSON.stringify(text)}]`);
const textOf = (driver, css) => driver.executeScript(
  'const e = document.querySelector(arguments[0]); return e ? e.textContent.replace(/\\s+/g, " ").trim() : null;',
  css);

const PAYLOAD = randomBytes(3 * 1024 * 1024);

function manifest(host, { required = false, signature } = {}) {
  return {
    version: '1.1.0',
    notes: 'Faster exports.\nSharper page images.',
    pub_date: '2026-12-01T09:00:00Z',
    required,
    platforms: {
      'linux-x86_64': {
        url: host.url('/downloads/tessarine.zip'),
        signature: signature ?? host.sign(PAYLOAD),
        size: PAYLOAD.length,
      },
    },
  };
}

describe('the update checker', () => {
  let session;
  let driver;
  let host;
  let installRoot;

  before(async () => {
    host = await startUpdateHost(PAYLOAD);
    // The download the host serves is not what it signed: installing must refuse it.
    host.manifest = manifest(host, { signature: host.sign(Buffer.from('another release')) });
    session = await startSession({
      prepareHome: (dir) => {
        writeConfig(dir);
        versionedInstallation(dir, binary);
        installRoot = path.join(dir, 'app');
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
    assert.equal(await driver.findElement(button('Downloading…')).isEnabled(), false);
    assert.equal(await driver.findElement(button('Skip this version')).isEnabled(), false);
    await screenshot(driver, 'update-downloading');
    release();

    const error = await visible(driver, By.css('.update-dialog-error'), WAIT);
    assert.equal((await error.getText()).replace(/\s+/g, ' ').trim(),
      "Failed to install update: The update's signature does not match its contents. You can try again.");
    assert.equal(host.downloads, 1);
    assert.equal(await driver.findElement(button('Update now')).isEnabled(), true);
    await screenshot(driver, 'update-refused');
    // Nothing of the installation changed.
    assert.equal(readlinkSync(path.join(installRoot, 'current')), '1.0.0');
    assert.deepEqual(readdirSync(installRoot).sort(), ['1.0.0', 'current']);
    assert.equal(existsSync(path.join(installRoot, '1.1.0')), false);

    await driver.findElement(button('Remind me later')).click();
    await driver.wait(async () => (await driver.findElements(By.css('.update-dialog'))).length === 0,
      WAIT, 'dialog dismissed');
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
    await screenshot(driver, 'update-required');
  });
});
