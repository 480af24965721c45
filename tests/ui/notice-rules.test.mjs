// Which notice is new and which link addresses a notice may open.
import assert from 'node:assert/strict';
import { it } from 'node:test';

import { isNewNotice, safeLinkAddress, shownNoticeVersion } from '../../ui/frame/notice-rules.js';

it('reads the stored version, counting anything but a safe whole number above 0 as 0', () => {
  const cases = [
    [null, 0], ['', 0], ['7', 7], [' 12 ', 12], ['0', 0], ['-3', 0], ['2.5', 0], ['1e3', 0],
    ['abc', 0], ['9007199254740991', 9007199254740991], ['9007199254740993', 0],
  ];
  for (const [stored, expected] of cases) assert.equal(shownNoticeVersion(stored), expected, stored);
});

it('shows a notice only when its version is a safe integer above the shown one', () => {
  const cases = [
    [{ version: 3 }, 2, true], [{ version: 3 }, 3, false], [{ version: 1 }, 0, true],
    [{ version: 2.5 }, 0, false], [{ version: '9' }, 0, false], [{ version: 2 ** 60 }, 0, false],
    [null, 0, false],
  ];
  for (const [notice, shown, expected] of cases) {
    assert.equal(isNewNotice(notice, shown), expected, JSON.stringify(notice));
  }
});

it('opens only https and mailto addresses, in their normalised form', () => {
  const cases = [
    ['https://Example.test/a b', 'https://example.test/a%20b'],
    ['mailto:help@example.test', 'mailto:help@example.test'],
    ['HTTPS://example.test', 'https://example.test/'],
    ['http://example.test/', null], ['javascript:alert(1)', null], [' java\tscript:x', null],
    ['data:text/html,x', null], ['/relative', null], ['file:///etc/passwd', null], [null, null],
  ];
  for (const [href, expected] of cases) assert.equal(safeLinkAddress(href), expected, href);
});
