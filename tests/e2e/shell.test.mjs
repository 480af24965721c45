// The real program under Xvfb: the main window's page, the command channel, events between
// windows and the per-window permission table.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { after, before, describe, it } from 'node:test';
import { By, until } from 'selenium-webdriver';

import {
  binary, freshHome, inPage, invoke, screenshot, startSession, switchToLabel,
} from './harness.mjs';

describe('the main window', () => {
  let session;
  let driver;
  let mainHandle;

  before(async () => {
    session = await startSession();
    driver = session.driver;
    mainHandle = await driver.getWindowHandle();
  });
  after(async () => session?.stop());

  it('shows the page', async () => {
    const logo = await driver.wait(until.elementLocated(By.css('header img[alt="Tessarine"]')), 20000);
    assert.ok(await logo.isDisplayed());
    assert.equal(await driver.getTitle(), 'Tessarine');
    await screenshot(driver, 'main-window');
  });

  it('serves the page and its modules from the embedded files', async () => {
    // Module scripts load only with a JavaScript MIME type, so a successful import checks it.
    const result = await inPage(driver, `
      const shellModule = await import('/shell.js');
      const missing = await import('/no-such-file.js').then(() => 'loaded', () => 'refused');
      return { location: location.href, type: document.contentType,
               invoke: shellModule.invoke === shell.invoke, missing };`);
    assert.deepEqual(result, {
      ok: true,
      value: { location: 'tessarine://localhost/index.html', type: 'text/html', invoke: true,
               missing: 'refused' },
    });
  });

  it('refuses navigation away from its own origin', async () => {
    // The driver waits for a navigation that goes ahead, which would drop the marker.
    await driver.executeScript("window.__marker = 'kept'; location.href = 'https://example.invalid/';");
    const result = await inPage(driver, 'return [location.href, window.__marker];');
    assert.deepEqual(result, { ok: true, value: ['tessarine://localhost/index.html', 'kept'] });
  });

  it('answers get_app_version with 1.0.0', async () => {
    assert.deepEqual(await invoke(driver, 'get_app_version'), { ok: true, value: '1.0.0' });
    assert.deepEqual(await invoke(driver, 'health_check'),
      { ok: true, value: 'Desktop app is running normally' });
    // Served with the shared state start-up registered: nothing runs, so nothing to cancel.
    assert.deepEqual(await invoke(driver, 'cancel_pdf_conversion'), { ok: true, value: null });
  });

  it('answers records with their keys in the order of their format', async () => {
    const result = await inPage(driver, `
      const settings = await shell.invoke('get_user_settings');
      const history = await shell.invoke('get_pdf_history_items', { limit: null });
      return { keys: Object.keys(settings), history };`);
    assert.deepEqual(result, {
      ok: true,
      value: {
        keys: ['http_port', 'default_author', 'output_format', 'kindle_email', 'sender_email',
          'auto_send_to_kindle', 'output_directory', 'open_folder_after_conversion',
          'keep_temp_files', 'network_timeout', 'enable_image_optimization', 'enable_debug_mode'],
        history: [],
      },
    });
  });

  it('rejects unknown names and unreadable arguments with plain texts', async () => {
    assert.deepEqual(await invoke(driver, 'nope'), { ok: false, error: 'Command nope not found' });
    assert.deepEqual(await invoke(driver, 'Get_app_version'),
      { ok: false, error: 'Command Get_app_version not found' });
    assert.deepEqual(await invoke(driver, 'get_pdf_page_count', {}), {
      ok: false,
      error: 'invalid args `pdfPath` for command `get_pdf_page_count`: '
        + 'command get_pdf_page_count missing required key pdfPath',
    });
    assert.deepEqual(await invoke(driver, 'plugin:nothing|here'),
      { ok: false, error: 'Command plugin:nothing|here not found' });
  });

  it('delivers a back-end event to the page', async () => {
    const result = await inPage(driver, `
      const received = new Promise((resolve) => shell.event.once('navigate_to_page', resolve));
      const answer = await shell.invoke('bring_window_to_front_and_navigate', { page: 'about' });
      const event = await received;
      return { answer, payload: event.payload };`);
    assert.deepEqual(result, {
      ok: true,
      value: { answer: 'Window brought to front and navigated to page: about', payload: 'about' },
    });
    // The main window's page answers the event by opening the preferences on that page.
    await switchToLabel(driver, 'preferences');
    assert.equal(await driver.executeScript('return location.search;'), '?window=preferences&page=about');
    await driver.switchTo().window(mainHandle);
  });

  it('tells a page when its window gains and loses the focus', async () => {
    const listening = await inPage(driver, `
      window.__focus = [];
      await shell.window.getCurrent().onFocusChanged((e) => window.__focus.push(e.payload));
      return true;`);
    assert.ok(listening.ok, listening.error);
    const moved = await inPage(driver, `
      await shell.window.create('focus-probe', { url: 'index.html', title: 'Probe', width: 300, height: 200 });
      await shell.invoke('plugin:window|set_focus', { label: 'focus-probe' });
      await shell.invoke('plugin:window|set_focus', { label: 'main' });
      return true;`);
    assert.ok(moved.ok, moved.error);
    const seen = await driver.wait(async () => {
      const list = await driver.executeScript('return window.__focus;');
      return list.includes(false) && list.at(-1) === true ? list : null;
    }, 10000);
    assert.ok(seen.length >= 2);
    await inPage(driver, `await shell.invoke('plugin:window|destroy', { label: 'focus-probe' });`);
  });

  it('shares local storage between its windows', async () => {
    const stored = await inPage(driver, `
      localStorage.setItem('tessarine_skipped_version', '9.9.9');
      await shell.window.create('storage-probe', { url: 'index.html', title: 'Probe' });
      return true;`);
    assert.ok(stored.ok, stored.error);
    await switchToLabel(driver, 'storage-probe');
    assert.equal(await driver.executeScript("return localStorage.getItem('tessarine_skipped_version');"),
      '9.9.9');
    await driver.switchTo().window(mainHandle);
    await inPage(driver, `await shell.invoke('plugin:window|destroy', { label: 'storage-probe' });`);
  });

  it('delivers a page event to another window', async () => {
    // The preferences window that navigate_to_page opened above.
    const found = await inPage(driver, `
      return shell.window.getByLabel('preferences').then((w) => w && w.label);`);
    assert.deepEqual(found, { ok: true, value: 'preferences' });

    await switchToLabel(driver, 'preferences');
    const listening = await inPage(driver, `
      window.__received = [];
      await shell.event.listen('preferences_set_page', (e) => window.__received.push(e.payload));
      return true;`);
    assert.ok(listening.ok, listening.error);

    await driver.switchTo().window(mainHandle);
    const emitted = await inPage(driver, `await shell.event.emit('preferences_set_page', 'about');`);
    assert.ok(emitted.ok, emitted.error);

    await switchToLabel(driver, 'preferences');
    const received = await driver.wait(async () => {
      const list = await driver.executeScript('return window.__received;');
      return list.length > 0 ? list : null;
    }, 10000);
    assert.deepEqual(received, ['about']);
    await driver.switchTo().window(mainHandle);
  });

  it('lets a page hold back the close request of its window', async () => {
    await switchToLabel(driver, 'preferences');
    const guarded = await inPage(driver, `
      window.__closeRequests = 0;
      window.__stopGuard = await shell.window.getCurrent().onCloseRequested((request) => {
        window.__closeRequests += 1;
        request.preventDefault();
      });
      return true;`);
    assert.ok(guarded.ok, guarded.error);

    await driver.switchTo().window(mainHandle);
    assert.deepEqual(await invoke(driver, 'plugin:window|close', { label: 'preferences' }),
      { ok: true, value: null });
    await switchToLabel(driver, 'preferences');
    await driver.wait(async () => (await driver.executeScript('return window.__closeRequests;')) === 1,
      10000);

    await driver.switchTo().window(mainHandle);
    const stillThere = await inPage(driver, `return (await shell.window.getByLabel('preferences')) !== null;`);
    assert.deepEqual(stillThere, { ok: true, value: true });

    // Without a guard the same request closes the window.
    await switchToLabel(driver, 'preferences');
    assert.ok((await inPage(driver, 'await window.__stopGuard(); return true;')).ok);
    await driver.switchTo().window(mainHandle);
    assert.deepEqual(await invoke(driver, 'plugin:window|close', { label: 'preferences' }),
      { ok: true, value: null });
    await driver.wait(async () => {
      const result = await inPage(driver, `return (await shell.window.getByLabel('preferences')) === null;`);
      return result.value === true;
    }, 10000);
  });

  it('drops an answer to a window that has gone and keeps serving the others', async () => {
    const created = await inPage(driver, `
      await shell.window.create('preview', { url: '/?window=preview&session=x', title: 'Tessarine Editor' });
      return true;`);
    assert.ok(created.ok, created.error);
    await switchToLabel(driver, 'preview');
    // A message dialog keeps its call open until it is dismissed; it goes with its window, so
    // the call is settled only after the window has gone.
    await driver.executeScript(`
      window.__TESSARINE__.dialog.message('Pending', { title: 'Pending' }).catch(() => {});`);
    await driver.switchTo().window(mainHandle);
    assert.deepEqual(await invoke(driver, 'plugin:window|destroy', { label: 'preview' }),
      { ok: true, value: null });
    await driver.switchTo().window(mainHandle);
    await driver.wait(async () => {
      const result = await inPage(driver, `return (await shell.window.getByLabel('preview')) === null;`);
      return result.value === true;
    }, 10000);
    assert.deepEqual(await invoke(driver, 'get_app_version'), { ok: true, value: '1.0.0' });
  });

  it('limits the renderer window to events', async () => {
    const created = await inPage(driver, `
      await shell.window.create('formula-renderer', {
        url: 'index.html', title: 'Formula renderer', width: 420, height: 260,
        alwaysOnTop: true, skipTaskbar: true });
      return true;`);
    assert.ok(created.ok, created.error);

    await switchToLabel(driver, 'formula-renderer');
    assert.deepEqual(await invoke(driver, 'plugin:window|close', {}),
      { ok: false, error: 'window.close not allowed on window formula-renderer' });
    assert.deepEqual(await invoke(driver, 'plugin:dialog|message', { message: 'hi' }),
      { ok: false, error: 'dialog.message not allowed on window formula-renderer' });
    const emitted = await inPage(driver, `await shell.event.emit('formula-renderer-ready', null); return true;`);
    assert.deepEqual(emitted, { ok: true, value: true });
    await driver.switchTo().window(mainHandle);
  });
});

describe('without a display', () => {
  it('exits with status 101', () => {
    const home = freshHome();
    const env = { ...home.env };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    const result = spawnSync(binary, [], { env, timeout: 60000 });
    home.remove();
    assert.equal(result.status, 101, String(result.stderr));
  });
});
