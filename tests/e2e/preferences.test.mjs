// The preferences window and the notice card as a user meets them, in the real program under
// Xvfb with a fake maker API and a fake Mistral on loopback: the export folder and the
// after-export switch saved, the user's own Mistral key saved, tested and removed, the About
// page and the help dialog, the window opened once and moved from its sidebar and header; a
// notice shown once, made safe and reported read.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By, until } from 'selenium-webdriver';

import { startMakerApi, startMistral, writeConfig } from './fixtures.mjs';
import {
  answerNextDialog, dragRealPointer, invoke, realPointerAvailable, screenshot, startSession,
  switchToLabel, visible,
} from './harness.mjs';

const WAIT = 20000;
const button = (text) => By.xpath(`.//button[normalize-space()=${JSON.stringify(text)}]`);

async function waitFor(driver, check, message) {
  await driver.wait(async () => Boolean(await check()), WAIT, message);
}

const textOf = (driver, css) => driver.executeScript(
  'const e = document.querySelector(arguments[0]); return e ? e.textContent.replace(/\\s+/g, " ").trim() : null;',
  css);

const NOTICE = {
  version: 5,
  title: 'Scheduled maintenance',
  body_html: '<p class="x" onclick="alert(1)">Read <a href="https://example.test/news" '
    + 'target="_blank">the news</a>, <a href="javascript:alert(1)">this</a> and '
    + '<a href="http://example.test/plain">that</a>.</p><script>window.__ran = 1</script>'
    + '<div><em>Kept</em><img src="x" onerror="window.__ran = 2"><svg><text>drawn</text></svg></div>'
    + '<ul><li><a href="mailto:help@example.test">Mail us</a></li></ul><style>p{}</style>',
  read_count: 41,
  created_at: '2026-12-01 09:00:00+00',
};
const SAFE_BODY = '<p>Read <a href="https://example.test/news">the news</a>, this and that.</p>'
  + '<em>Kept</em><ul><li><a href="mailto:help@example.test">Mail us</a></li></ul>';

describe('the preferences window and the notice card', () => {
  let session;
  let driver;
  let home;
  let maker;
  let mistral;

  before(async () => {
    maker = await startMakerApi(NOTICE);
    mistral = await startMistral();
    session = await startSession({
      prepareHome: (dir) => {
        writeConfig(dir, `http://127.0.0.1:${maker.server.address().port}/`);
        mkdirSync(path.join(dir, 'chosen books'), { recursive: true });
        return { TESSARINE_MISTRAL_BASE_URL: `http://127.0.0.1:${mistral.server.address().port}` };
      },
    });
    ({ driver, home } = session);
  });
  after(async () => {
    await session?.stop();
    maker?.server.close();
    mistral?.server.close();
  });

  it('shows the latest notice once, made safe, and reports it read', async () => {
    await visible(driver, By.css('.notice-card'));
    assert.equal(await textOf(driver, '.notice-card-title'), 'Scheduled maintenance');
    assert.equal(await textOf(driver, '.notice-card-label'), 'NOTICE');
    assert.equal(await driver.executeScript(
      'return document.querySelector(".notice-card-body").innerHTML;'), SAFE_BODY);
    assert.equal(await driver.executeScript('return window.__ran ?? null;'), null);
    await screenshot(driver, 'main-window-notice');
    await waitFor(driver, () => maker.requests.some((r) => r.method === 'POST'), 'read report');
    const report = maker.requests.find((r) => r.method === 'POST');
    assert.deepEqual(report, { method: 'POST', path: '/api/app-notifications/5/read', body: '' });
    assert.equal(await driver.executeScript(
      "return localStorage.getItem('tessarine:last-app-notification-version');"), '5');

    // Started again, the window asks for the latest notice but does not show it a second time.
    await driver.navigate().refresh();
    await visible(driver, By.css('.workspace-topbar'));
    await waitFor(driver, () => maker.requests.filter((r) => r.method === 'GET').length === 2,
      'second fetch');
    await driver.sleep(300);
    assert.equal(await textOf(driver, '.notice-card'), null);
    assert.equal(maker.requests.filter((r) => r.method === 'POST').length, 1);
  });

  it('opens one preferences window for two quick clicks on "Settings"', async () => {
    const mainHandle = await driver.getWindowHandle();
    await driver.executeScript(`const settings = Array.from(document.querySelectorAll('button'))
      .find((b) => b.textContent.trim() === 'Settings');
      settings.click();
      settings.click();`);
    await switchToLabel(driver, 'preferences');
    await visible(driver, By.css('.settings-window'));
    await driver.switchTo().window(mainHandle);
    await driver.sleep(500);
    assert.equal(await textOf(driver, '.workspace-toast'), null, 'no "Failed to open settings"');
    const labels = [];
    for (const handle of await driver.getAllWindowHandles()) {
      await driver.switchTo().window(handle);
      labels.push(await driver.executeScript('return window.__TESSARINE__.window.label;'));
    }
    assert.deepEqual(labels.sort(), ['main', 'preferences']);
    await driver.switchTo().window(mainHandle);
  });

  it('saves the after-export switch and the chosen export folder with the whole record', async () => {
    await (await visible(driver, button('Settings'))).click();
    await switchToLabel(driver, 'preferences');
    const field = await visible(driver, By.css('#prefs-export-folder'));
    await waitFor(driver, async () => (await field.getAttribute('value')).endsWith('/Tessarine'),
      'the default folder');
    const defaultFolder = await field.getAttribute('value');
    assert.equal(await textOf(driver, '.settings-heading'), 'General');
    await screenshot(driver, 'preferences-general');

    const switchButton = await visible(driver, By.css('#prefs-open-after-export'));
    assert.equal(await switchButton.getAttribute('aria-checked'), 'true');
    await (await visible(driver, By.css('.prefs-row-toggle'))).click();
    await waitFor(driver, async () => (await switchButton.getAttribute('aria-checked')) === 'false',
      'the switch turns off');
    let stored = await invoke(driver, 'get_user_settings');
    assert.equal(stored.value.open_folder_after_conversion, false);
    assert.equal(stored.value.output_directory, defaultFolder, 'the shown default is stored too');
    assert.equal(stored.value.kindle_email, null);
    assert.equal(stored.value.auto_send_to_kindle, false);

    // Cancelling the dialog changes nothing; a chosen folder is shown and stored.
    answerNextDialog(home, { paths: [] });
    await (await visible(driver, button('Choose folder…'))).click();
    await driver.sleep(300);
    assert.equal(await field.getAttribute('value'), defaultFolder);
    const chosen = path.join(home, 'chosen books');
    answerNextDialog(home, { paths: [chosen] });
    await (await visible(driver, button('Choose folder…'))).click();
    await waitFor(driver, async () => (await field.getAttribute('value')) === chosen, 'the folder');
    stored = await invoke(driver, 'get_user_settings');
    assert.equal(stored.value.output_directory, chosen);
    assert.equal(stored.value.open_folder_after_conversion, false);
  });

  it('saves, tests and removes the Mistral key without showing it again', async () => {
    await switchToLabel(driver, 'preferences');
    assert.equal(await textOf(driver, '.prefs-key-status'), 'No key saved');
    assert.equal(await (await visible(driver, button('Test key'))).isEnabled(), false);
    const field = await visible(driver, By.css('#prefs-key-field'));
    assert.equal(await field.getAttribute('type'), 'password');

    await field.sendKeys('wrong-key-0000');
    await (await visible(driver, button('Save key'))).click();
    await waitFor(driver, async () => /ending in 0000/.test(await textOf(driver, '.prefs-key-status')),
      'the saved status');
    assert.equal(await field.getAttribute('value'), '', 'the field is cleared');
    await (await visible(driver, button('Test key'))).click();
    await visible(driver, By.css('.prefs-key-outcome-error'));
    await screenshot(driver, 'preferences-key-refused');

    await field.sendKeys('e2e-test-key');
    await (await visible(driver, button('Save key'))).click();
    await waitFor(driver, async () => /ending in -key/.test(await textOf(driver, '.prefs-key-status')),
      'the replaced key');
    await (await visible(driver, button('Test key'))).click();
    await waitFor(driver, async () => (await textOf(driver, '.prefs-key-outcome'))
      === 'Mistral accepted the key.', 'the test passes');
    await screenshot(driver, 'preferences-key-saved');
    const checks = mistral.requests.filter((r) => r.path.startsWith('/v1/files?'));
    assert.equal(checks.length, 2);
    assert.equal(await driver.executeScript(
      'return document.body.innerHTML.includes("e2e-test-key");'), false, 'never echoed');

    await (await visible(driver, button('Remove key'))).click();
    await waitFor(driver, async () => (await textOf(driver, '.prefs-key-status')) === 'No key saved',
      'the key is gone');
    const status = await invoke(driver, 'get_mistral_key_status');
    assert.deepEqual(status.value, { configured: false, hint: null });
  });

  it('moves the window from its sidebar and header, not from their controls', async (t) => {
    await switchToLabel(driver, 'preferences');
    // The shell moves a window only from a press of the pointer that is still held.
    assert.deepEqual(await invoke(driver, 'plugin:window|start_dragging'),
      { ok: false, error: 'no pointer press to move the window from' });
    if (!realPointerAvailable()) {
      t.skip('the real pointer cannot be driven here (python3 with libXtst is missing)');
      return;
    }
    const position = () => driver.executeScript('return [screenX, screenY];');
    const centreOf = (css) => driver.executeScript(`const box = document.querySelector(arguments[0])
      .getBoundingClientRect(); return [screenX + box.left + box.width / 2, screenY + box.top + box.height / 2];`, css);
    const places = [['.settings-heading', true], ['.settings-title-block', true],
      ['.settings-nav-button', false], ['.settings-help-button', false]];
    for (const [css, moves] of places) {
      const [left, top] = await position();
      const [x, y] = await centreOf(css);
      dragRealPointer(x, y, 40, 30);
      const expected = moves ? [left + 40, top + 30] : [left, top];
      if (moves) {
        await waitFor(driver, async () => String(await position()) === String(expected), `${css} moves it`);
      } else {
        await driver.sleep(500);
        assert.deepEqual(await position(), expected, `${css} leaves it`);
      }
    }
    const dialog = await driver.findElements(By.css('[role="dialog"]'));
    if (dialog.length > 0) await (await dialog[0].findElement(By.css('[aria-label="Close"]'))).click();
  });

  it('shows the About page and the help dialog', async () => {
    await switchToLabel(driver, 'preferences');
    await (await visible(driver, By.xpath('.//nav[@aria-label="Preferences"]//button[normalize-space()="About"]'))).click();
    await waitFor(driver, async () => (await textOf(driver, '.prefs-about-version')) === 'Version 1.0.0',
      'the version');
    await screenshot(driver, 'preferences-about');
    await (await visible(driver, button('Help & feedback'))).click();
    const dialog = await visible(driver, By.css('[role="dialog"]'));
    assert.equal(await textOf(driver, '#prefs-help-title'), 'Contact me');
    await screenshot(driver, 'preferences-help');
    await (await dialog.findElement(By.css('[aria-label="Close"]'))).click();
    await driver.wait(until.stalenessOf(dialog), WAIT);
  });
});
