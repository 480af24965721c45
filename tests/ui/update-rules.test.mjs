// What the update checker shows: sizes, the progress line, and when a silent check stays quiet.
import assert from 'node:assert/strict';
import { it } from 'node:test';

import {
  asSentence, formatUpdateSize, progressDetail, progressValue, silentCheckShows, updateMode,
} from '../../ui/frame/update-rules.js';

it('formats sizes in steps of 1024 with a decimal only for small MB and GB', () => {
  const cases = [
    [0, '0 B'], [1023, '1023 B'], [1024, '1 KB'], [819200, '800 KB'], [1048575, '1024 KB'],
    [1048576, '1.0 MB'], [1572864, '1.5 MB'], [12582912, '12 MB'], [1610612736, '1.5 GB'],
    [2 ** 40, '1024 GB'],
  ];
  for (const [bytes, text] of cases) assert.equal(formatUpdateSize(bytes), text, String(bytes));
});

it('describes the download by what is known of it', () => {
  const cases = [
    [{ phase: 'downloading', downloaded: 1572864, total: 3145728, percent: 50 }, '50% · 1.5 MB / 3.0 MB', 50],
    [{ phase: 'downloading', downloaded: 100, total: null, percent: 7 }, '7%', 7],
    [{ phase: 'downloading', downloaded: 819200, total: null, percent: null }, '800 KB', null],
    [{ phase: null, downloaded: 0, total: null, percent: null }, 'Starting…', null],
    [{ phase: 'installing', downloaded: 10, total: 10, percent: 100 }, 'Finishing…', 100],
  ];
  for (const [progress, detail, value] of cases) {
    assert.equal(progressDetail(progress), detail);
    assert.equal(progressValue(progress), value);
  }
});

it('keeps silent checks quiet during a reminder or for a skipped version, never for a required one', () => {
  const tenOClock = Date.parse('2026-01-05T10:00:00');
  const remindUntil = tenOClock + 6 * 60 * 60 * 1000;
  const offer = { version: '1.1.0', remindUntil, skippedVersion: null };
  const cases = [
    [{ ...offer, mode: 'optional', now: Date.parse('2026-01-05T15:59:59') }, false],
    [{ ...offer, mode: 'optional', now: Date.parse('2026-01-05T16:00:00') }, true],
    [{ ...offer, mode: 'required', now: tenOClock }, true],
    [{ ...offer, mode: 'optional', remindUntil: 0, skippedVersion: '1.1.0', now: tenOClock }, false],
    [{ ...offer, mode: 'optional', remindUntil: 0, skippedVersion: '1.0.9', now: tenOClock }, true],
    [{ ...offer, mode: 'required', remindUntil: 0, skippedVersion: '1.1.0', now: tenOClock }, true],
  ];
  for (const [state, shows] of cases) assert.equal(silentCheckShows(state), shows, JSON.stringify(state));
  assert.equal(updateMode({ required: true }), 'required');
  assert.equal(updateMode({ required: 'true' }), 'optional');
});

it('ends a facility text with one full stop before the retry hint', () => {
  const cases = [
    ["The update's signature does not match its contents",
      "The update's signature does not match its contents."],
    ['Disk full.', 'Disk full.'],
    ['Cannot reach the host… ', 'Cannot reach the host…'],
  ];
  for (const [text, sentence] of cases) assert.equal(asSentence(text), sentence);
});
