// Starts WebKitWebDriver on a free port and opens a session on the real program in
// automation mode; each session gets a fresh home directory.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { Builder, By, until } from 'selenium-webdriver';

export const binary = process.env.TESSARINE_BINARY;
export const artifacts = process.env.TESSARINE_E2E_ARTIFACTS ?? os.tmpdir();

export function freshHome() {
  const home = mkdtempSync(path.join(os.tmpdir(), 'tessarine-e2e-'));
  mkdirSync(path.join(home, '.cache'), { recursive: true });
  return homeAt(home);
}

// The environment of a program whose home is `home`, and how to remove that home.
function homeAt(home) {
  return {
    home,
    env: {
      ...process.env,
      HOME: home,
      XDG_DATA_HOME: path.join(home, '.local', 'share'),
      XDG_CONFIG_HOME: path.join(home, '.config'),
      XDG_CACHE_HOME: path.join(home, '.cache'),
      // Present values are kept by the program. Under Xvfb, WebKit's automation screenshots
      // only answer more than once in compositing mode.
      WEBKIT_DISABLE_COMPOSITING_MODE: '0',
      WEBKIT_DISABLE_DMABUF_RENDERER: '0',
    },
    remove: () => {
      // The program may still be writing its caches while it exits; leftovers are harmless.
      try {
        rmSync(home, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
      } catch (error) {
        console.error(`could not remove ${home}: ${error.message}`);
      }
    },
  };
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function waitForDriver(port, driverProcess) {
  for (;;) {
    if (driverProcess.exitCode !== null) {
      throw new Error(`WebKitWebDriver exited with ${driverProcess.exitCode}`);
    }
    try {
      const response = await fetch(`http://127.0.0.1:${port}/status`);
      if (response.ok) return;
    } catch {
      // not listening yet
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

function killGroup(pgid) {
  try {
    process.kill(-pgid, 'SIGKILL');
  } catch {
    // the group is already empty
  }
}

// The file through which a test answers the program's next dialog (automation mode only).
function dialogAnswerFile(home) {
  return path.join(home, 'dialog-answer.json');
}

// The same for the next window that a page asks the shell to create.
function windowAnswerFile(home) {
  return path.join(home, 'window-answer.json');
}

// `prepareHome(home)` may write files into the fresh home before the program starts and answer
// extra environment variables for the program; `program(home)` may name another copy of the
// program to start. `inHome` starts the program in the home of an earlier session instead, which
// that session's stop() removes.
export async function startSession({ prepareHome, program, inHome } = {}) {
  const home = inHome ? { ...homeAt(inHome), remove: () => {} } : freshHome();
  const extraEnv = prepareHome ? await prepareHome(home.home) : undefined;
  const port = await freePort();
  const env = {
    ...home.env,
    TESSARINE_AUTOMATION: '1',
    TESSARINE_AUTOMATION_DIALOG_ANSWER: dialogAnswerFile(home.home),
    TESSARINE_AUTOMATION_WINDOW_ANSWER: windowAnswerFile(home.home),
    // No session bus: one started on demand would outlive the test holding its output open.
    DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(home.home, 'no-bus')}`,
    NO_AT_BRIDGE: '1',
    // Update checks go to a closed loopback port unless a test serves releases.
    TESSARINE_UPDATE_ENDPOINT: 'http://127.0.0.1:9/release/tessarine/latest.json',
    ...(extraEnv ?? {}),
  };
  // In a process group of its own, so that stop() can end the program the driver started even
  // when the driver leaves it behind (under load, a quit can time out and orphan the program,
  // which then holds the test runner's output pipe open forever).
  const driverProcess = spawn('WebKitWebDriver', [`--port=${port}`], {
    env,
    stdio: ['ignore', 'inherit', 'inherit'],
    detached: true,
  });
  await waitForDriver(port, driverProcess);
  const driver = await new Builder()
    .usingServer(`http://127.0.0.1:${port}`)
    .withCapabilities({
      browserName: 'Tessarine',
      'webkitgtk:browserOptions': { binary: program ? program(home.home) : binary, args: [] },
    })
    .build();
  return {
    driver,
    home: home.home,
    // The program's environment, for starting another copy of it by hand.
    env,
    async stop() {
      try {
        await driver.quit();
      } catch {
        // the program may already have ended
      }
      const exited = new Promise((resolve) =>
        driverProcess.exitCode !== null ? resolve() : driverProcess.once('exit', resolve));
      driverProcess.kill('SIGTERM');
      await exited;
      killGroup(driverProcess.pid);
      home.remove();
    },
  };
}

// Calls the page's shell object; answers {ok, value} or {ok: false, error}.
export function invoke(driver, name, args) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.__TESSARINE__.invoke(arguments[0], arguments[1])
       .then((value) => done({ ok: true, value }), (error) => done({ ok: false, error }));`,
    name,
    args ?? {},
  );
}

// Calls a command that must succeed and answers its value.
export async function invokeOk(driver, name, args) {
  const answer = await invoke(driver, name, args);
  assert.equal(answer.ok, true, `${name}: ${answer.error}`);
  return answer.value;
}

// Runs an async function body in the page (with `shell` bound) and answers its result.
export function inPage(driver, body, ...args) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const shell = window.__TESSARINE__;
     (async (...args) => { ${body} })(...Array.from(arguments).slice(0, -1))
       .then((value) => done({ ok: true, value }), (error) => done({ ok: false, error: String(error) }));`,
    ...args,
  );
}

// Switches the driver to the window whose page reports `label`.
export async function switchToLabel(driver, label) {
  for (let attempt = 0; attempt < 100; attempt += 1) {
    for (const handle of await driver.getAllWindowHandles()) {
      let current = null;
      try {
        await driver.switchTo().window(handle);
        current = await driver.executeScript(
          'return window.__TESSARINE__ ? window.__TESSARINE__.window.label : null;');
      } catch {
        // a window that is going away while the handles are listed
      }
      if (current === label) return handle;
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`no window labelled ${label}`);
}

// Leaves the answer of the program's next file or message dialog, as a user would give it:
// {paths: [...]} for an open dialog (empty to cancel), {yes: true|false} for a question.
export function answerNextDialog(home, answer) {
  writeFileSync(dialogAnswerFile(home), JSON.stringify(answer));
}

// Makes the next window that a page asks for fail to be created, with `error` as the reason.
export function failNextWindowCreation(home, error) {
  writeFileSync(windowAnswerFile(home), JSON.stringify({ error }));
}

// Drives the X server's own pointer through the XTest extension: WebDriver's pointer actions
// stay inside the page, but moving a window takes presses and motions that the toolkit and the
// window manager see.
const REAL_POINTER = `
import ctypes, sys, time
x11 = ctypes.CDLL('libX11.so.6')
xtest = ctypes.CDLL('libXtst.so.6')
x11.XOpenDisplay.restype = ctypes.c_void_p
display = ctypes.c_void_p(x11.XOpenDisplay(None))
if not display.value:
    sys.exit(2)
if len(sys.argv) == 1:
    sys.exit(0)
x, y, dx, dy = map(int, sys.argv[1:5])
def step(pause=0.05):
    x11.XFlush(display)
    time.sleep(pause)
xtest.XTestFakeMotionEvent(display, -1, x, y, 0); step()
xtest.XTestFakeButtonEvent(display, 1, True, 0); step(0.4)
for i in range(1, 11):
    xtest.XTestFakeMotionEvent(display, -1, x + dx * i // 10, y + dy * i // 10, 0); step()
xtest.XTestFakeButtonEvent(display, 1, False, 0); step()
`;

// Whether the real pointer can be driven here (python3 with libX11 and libXtst on a display).
export function realPointerAvailable() {
  try {
    execFileSync('python3', ['-c', REAL_POINTER], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

// Presses the primary button at the screen point (x, y), moves the pointer by (dx, dy) in small
// steps, and releases it there, as a hand on the mouse would.
export function dragRealPointer(x, y, dx, dy) {
  execFileSync('python3', ['-c', REAL_POINTER, ...[x, y, dx, dy].map((n) => String(Math.round(n)))]);
}

// Reads the X server's own window state: the title of the top-level window that holds the
// input focus, and the titles of the shown top-level windows from the bottom to the front.
// WebDriver cannot tell these (switching to a window may itself bring that window forward).
const SCREEN_WINDOWS = `
import ctypes, json, sys
from ctypes import POINTER, byref, c_char_p, c_int, c_long, c_uint, c_ulong, c_void_p
class Attributes(ctypes.Structure):
    _fields_ = [('x', c_int), ('y', c_int), ('width', c_int), ('height', c_int),
                ('border_width', c_int), ('depth', c_int), ('visual', c_void_p), ('root', c_ulong),
                ('class_', c_int), ('bit_gravity', c_int), ('win_gravity', c_int),
                ('backing_store', c_int), ('backing_planes', c_ulong), ('backing_pixel', c_ulong),
                ('save_under', c_int), ('colormap', c_ulong), ('map_installed', c_int),
                ('map_state', c_int), ('all_event_masks', c_long), ('your_event_mask', c_long),
                ('do_not_propagate_mask', c_long), ('override_redirect', c_int), ('screen', c_void_p)]
x11 = ctypes.CDLL('libX11.so.6')
x11.XOpenDisplay.restype = c_void_p
x11.XDefaultRootWindow.argtypes = [c_void_p]
x11.XDefaultRootWindow.restype = c_ulong
x11.XQueryTree.argtypes = [c_void_p, c_ulong, POINTER(c_ulong), POINTER(c_ulong),
                           POINTER(POINTER(c_ulong)), POINTER(c_uint)]
x11.XFetchName.argtypes = [c_void_p, c_ulong, POINTER(c_char_p)]
x11.XGetInputFocus.argtypes = [c_void_p, POINTER(c_ulong), POINTER(c_int)]
x11.XGetWindowAttributes.argtypes = [c_void_p, c_ulong, POINTER(Attributes)]
display = x11.XOpenDisplay(None)
if not display:
    sys.exit(2)
root = x11.XDefaultRootWindow(display)
def tree(window):
    root_out, parent, children, count = c_ulong(), c_ulong(), POINTER(c_ulong)(), c_uint()
    if not x11.XQueryTree(display, window, byref(root_out), byref(parent), byref(children), byref(count)):
        return 0, []
    return parent.value, [children[i] for i in range(count.value)]
def title(window):
    name = c_char_p()
    if not x11.XFetchName(display, window, byref(name)) or not name.value:
        return ''
    return name.value.decode('utf-8', 'replace')
def shown(window):
    attributes = Attributes()
    return x11.XGetWindowAttributes(display, window, byref(attributes)) and attributes.map_state == 2
focus, revert = c_ulong(), c_int()
x11.XGetInputFocus(display, byref(focus), byref(revert))
window = focus.value
while window > 1:
    parent, _ = tree(window)
    if parent in (0, root):
        break
    window = parent
stack = [title(child) for child in tree(root)[1] if shown(child) and title(child)]
print(json.dumps({'focused': title(window) if window > 1 else '', 'stack': stack}))
`;

// {focused, stack}: see SCREEN_WINDOWS.
export function screenWindows() {
  return JSON.parse(execFileSync('python3', ['-c', SCREEN_WINDOWS], { encoding: 'utf8' }));
}

// Saves what the window shows now as `<name>.png` among the artefacts, after the page painted.
export async function screenshot(driver, name) {
  await driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    requestAnimationFrame(() => requestAnimationFrame(() => done()));`);
  writeFileSync(path.join(artifacts, `${name}.png`), await driver.takeScreenshot(), 'base64');
}

// The element once it is in the page and shown.
export async function visible(driver, locator, wait = 20000) {
  const element = await driver.wait(until.elementLocated(locator), wait);
  await driver.wait(until.elementIsVisible(element), wait);
  return element;
}

// An XPath test for an element whose whitespace-normalised text is `text`.
export const xpathText = (text) => `normalize-space()=${JSON.stringify(text)}`;
export const button = (text) => By.xpath(`.//button[${xpathText(text)}]`);

// The text of an element. WebKit's driver answers "" for text cut with an ellipsis, so this
// reads the element's content.
export async function contentOf(driver, element) {
  return driver.executeScript(
    "return arguments[0].textContent.replace(/\\s+/g, ' ').trim();", element);
}

// The text of the shown element that `css` selects.
export async function textOf(driver, css) {
  return contentOf(driver, await visible(driver, By.css(css)));
}
