// Opening windows by label against a stand-in for the shell's window facility that, like the
// shell, answers after a moment and refuses to create a second window with a taken label.
import assert from 'node:assert/strict';
import { it } from 'node:test';

import { createWindowOpener } from '../../ui/frame/window-opener.js';

function fakeShellWindows() {
  const shown = new Set();
  const created = [];
  const held = new Map();
  const moment = () => new Promise((resolve) => setTimeout(resolve, 5));
  return {
    created,
    // A creation of `label` waits until the test releases it.
    hold(label) {
      let release;
      held.set(label, new Promise((resolve) => { release = resolve; }));
      return release;
    },
    async getByLabel(label) {
      await moment();
      return shown.has(label) ? { label } : null;
    },
    async create(label) {
      created.push(label);
      await (held.get(label) ?? moment());
      if (shown.has(label)) throw `a window with the label \`${label}\` already exists`;
      shown.add(label);
      return { label };
    },
  };
}

function requestFor(windows, label, fail) {
  return {
    whenOpen: async (window) => `shown ${window.label}`,
    create: async () => {
      if (fail) throw 'no display';
      await windows.create(label);
      return `created ${label}`;
    },
  };
}

it('creates one window for two quick requests; the second finds it by its label', async () => {
  const windows = fakeShellWindows();
  const open = createWindowOpener(windows);
  const answers = await Promise.all([
    open('preferences', requestFor(windows, 'preferences')),
    open('preferences', requestFor(windows, 'preferences')),
  ]);
  assert.deepEqual(answers, ['created preferences', 'shown preferences']);
  assert.deepEqual(windows.created, ['preferences']);
});

it('lets a request after a failed creation try again', async () => {
  const windows = fakeShellWindows();
  const open = createWindowOpener(windows);
  const first = open('preview', requestFor(windows, 'preview', true));
  const second = open('preview', requestFor(windows, 'preview'));
  await assert.rejects(first, (error) => error === 'no display');
  assert.equal(await second, 'created preview');
  assert.equal(await open('preview', requestFor(windows, 'preview')), 'shown preview');
});

it('does not make one label wait for a creation of another', async () => {
  const windows = fakeShellWindows();
  const open = createWindowOpener(windows);
  const release = windows.hold('preview');
  const editor = open('preview', requestFor(windows, 'preview'));
  assert.equal(await open('preferences', requestFor(windows, 'preferences')), 'created preferences');
  release();
  assert.equal(await editor, 'created preview');
});
