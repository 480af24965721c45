/*
 * Builds the JavaScript that turns a page's calls into text messages for the native side and
 * native events into handler calls. For a request, a facade method names a facility and an
 * operation, plugin() joins them as `plugin:<facility>|<op>`, and invoke() posts the JSON and
 * unwraps the reply envelope. Events come the other way through deliver(), which finds the
 * handlers in a map keyed by event name and then by listener id. Only the window label differs
 * between one script and the next; it is written into the text before the page runs it.
 */
#include "bridge_script.hpp"

#include <nlohmann/json.hpp>

namespace tessarine::shell {
namespace {

// Replies come back as a JSON envelope {ok, value|error}; a failure rejects with the plain
// error text. Events arrive through __TESSARINE_DELIVER__, which only the shell calls.
constexpr const char* kScript = R"JS(
(() => {
  if (window.__TESSARINE__) return;
  const channel = window.webkit.messageHandlers.tessarine;

  function invoke(cmd, args) {
    let text;
    try {
      text = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (error) {
      return Promise.reject(String(error));
    }
    return channel.postMessage(text).then((reply) => {
      const envelope = JSON.parse(reply);
      if (envelope.ok) return envelope.value;
      throw envelope.error;
    }, (error) => { throw String(error && error.message ? error.message : error); });
  }
  const plugin = (facility, op, args) => invoke(`plugin:${facility}|${op}`, args || {});

  const listeners = new Map();
  let nextListenerId = 1;
  function addListener(name, handler, once) {
    const id = nextListenerId++;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, { handler, once });
    return id;
  }
  function removeListener(id) {
    for (const entries of listeners.values()) entries.delete(id);
  }
  function deliver(message) {
    const entries = listeners.get(message.event);
    if (!entries) return;
    for (const [id, entry] of [...entries]) {
      if (entry.once) entries.delete(id);
      try {
        const result = entry.handler({ event: message.event, payload: message.payload, id });
        if (result && typeof result.catch === 'function') result.catch((e) => console.error(e));
      } catch (error) {
        console.error(error);
      }
    }
  }
  Object.defineProperty(window, '__TESSARINE_DELIVER__', { value: deliver });

  async function subscribe(name, handler, once) {
    await plugin('event', 'listen', { event: name });
    const id = addListener(name, handler, once);
    return () => removeListener(id);
  }
  const event = Object.freeze({
    listen: (name, handler) => subscribe(name, handler, false),
    once: (name, handler) => subscribe(name, handler, true),
    emit: (name, payload) =>
      plugin('event', 'emit', { event: name, payload: payload === undefined ? null : payload }),
  });

  class WindowRef {
    constructor(label) { this.label = label; }
    show() { return plugin('window', 'show', { label: this.label }); }
    setFocus() { return plugin('window', 'set_focus', { label: this.label }); }
    setAlwaysOnTop(value) {
      return plugin('window', 'set_always_on_top', { label: this.label, value: !!value });
    }
    close() { return plugin('window', 'close', { label: this.label }); }
    destroy() { return plugin('window', 'destroy', { label: this.label }); }
    outerSize() { return plugin('window', 'outer_size', { label: this.label }); }
    currentMonitor() { return plugin('window', 'current_monitor', { label: this.label }); }
    setPosition(x, y) { return plugin('window', 'move', { label: this.label, x, y }); }
    // Moves the page's own window with the pointer, from the primary-button press now held.
    startDragging() { return plugin('window', 'start_dragging'); }
    // The handler may call event.preventDefault() (also after awaiting) to keep the window.
    async onCloseRequested(handler) {
      await plugin('window', 'intercept_close', { label: this.label, enabled: true });
      const id = addListener('tessarine://close-requested', async () => {
        let prevented = false;
        const request = { preventDefault() { prevented = true; }, isPreventDefault: () => prevented };
        try {
          await handler(request);
        } catch (error) {
          console.error(error);
          prevented = true;
        }
        if (!prevented) await plugin('window', 'destroy', { label: this.label });
      }, false);
      return () => {
        removeListener(id);
        const remaining = listeners.get('tessarine://close-requested');
        if (remaining && remaining.size > 0) return Promise.resolve();
        return plugin('window', 'intercept_close', { label: this.label, enabled: false })
          .catch(() => {});
      };
    }
    onFocusChanged(handler) { return subscribe('tessarine://focus-changed', handler, false); }
    onDragEnter(handler) { return subscribe('tessarine://drag-enter', handler, false); }
    onDragLeave(handler) { return subscribe('tessarine://drag-leave', handler, false); }
    onDragDrop(handler) { return subscribe('tessarine://drag-drop', handler, false); }
  }

  const label = __LABEL__;
  const windowApi = Object.freeze({
    label,
    getCurrent: () => new WindowRef(label),
    getByLabel: async (other) =>
      (await plugin('window', 'exists', { label: other })) ? new WindowRef(other) : null,
    create: async (other, options) => {
      await plugin('window', 'create', Object.assign({}, options || {}, { label: other }));
      return new WindowRef(other);
    },
    // The handler gets {payload: {label}} for every other window once it has been destroyed.
    onWindowDestroyed: (handler) => subscribe('tessarine://window-destroyed', handler, false),
  });

  const shell = Object.freeze({
    invoke,
    event,
    window: windowApi,
    dialog: Object.freeze({
      open: (options) => plugin('dialog', 'open', options),
      message: (message, options) =>
        plugin('dialog', 'message', Object.assign({}, options || {}, { message: String(message) })),
      ask: (message, options) =>
        plugin('dialog', 'ask', Object.assign({}, options || {}, { message: String(message) })),
    }),
    fs: Object.freeze({
      stat: (path) => plugin('fs', 'stat', { path }),
      exists: (path) => plugin('fs', 'exists', { path }),
    }),
    path: Object.freeze({
      documentDir: () => plugin('path', 'document_dir'),
      join: (...paths) => plugin('path', 'join', { paths }),
    }),
    shell: Object.freeze({
      open: (path) => plugin('shell', 'open', { path }),
    }),
    opener: Object.freeze({
      openUrl: (url) => plugin('opener', 'open_url', { url }),
      revealItemInDir: (path) => plugin('opener', 'reveal_item_in_dir', { path }),
    }),
    menu: Object.freeze({
      create: (items) => plugin('menu', 'create', { items }),
      popup: (id) => plugin('menu', 'popup', { id }),
    }),
    process: Object.freeze({
      exit: (code) => plugin('process', 'exit', { code: code || 0 }),
      relaunch: () => plugin('process', 'restart'),
    }),
  });
  Object.defineProperty(window, '__TESSARINE__', { value: shell, enumerable: false });
})();
)JS";

}  // namespace

// The label is part of the script because window methods send it as their target: in the window
// "main", getCurrent().show() posts {"cmd":"plugin:window|show","args":{"label":"main"}}. The
// script returns at once if window.__TESSARINE__ already exists, so running it twice in one page
// keeps the first listener map and its ids.
std::string bridge_script(const std::string& label) {
  // A fresh copy for each call, since the replacement below edits the text in place. The listener
  // rules live wholly in that text: subscribe() adds a handler only after the native side has
  // accepted `listen`, so a refused call leaves no entry behind. deliver() walks a copy of the
  // entries, so a handler may add or remove listeners while it runs, and a once entry is deleted
  // before its handler is called, so the same event raised inside the handler cannot fire it
  // again.
  std::string script(kScript);
  // Only the first match is replaced, so the token must not appear in kScript ahead of `const
  // label = __LABEL__;`, not even in a script comment. It stands there without quotes because the
  // replacement brings its own.
  const std::string placeholder = "__LABEL__";
  // dump() writes the label as a quoted and escaped JSON string, which also serves as a JavaScript
  // literal: main becomes "main" and a"b becomes "a\"b", so a quote in the label cannot end the
  // literal early. The token has to be found, as replace() throws std::out_of_range when given
  // npos.
  script.replace(script.find(placeholder), placeholder.size(), nlohmann::json(label).dump());
  return script;
}

}  // namespace tessarine::shell
