// The General page's record: stored values over the initial ones, and the default export
// folder in place of an empty one.
import assert from 'node:assert/strict';
import { it } from 'node:test';

import { INITIAL_SETTINGS, shownSettings } from '../../ui/preferences/settings-record.js';
import { settingsFromBackend } from '../../ui/frame/backend-commands.js';

it('shows the stored values, the initial ones for missing fields and the default folder', () => {
  const cases = [
    [{ output_directory: null, open_folder_after_conversion: false },
      { outputDirectory: '/docs/Tessarine', openFolderAfterConversion: false }],
    [{ output_directory: '  ', network_timeout: 90 },
      { outputDirectory: '/docs/Tessarine', networkTimeout: 90 }],
    [{ output_directory: '/books', http_port: null }, { outputDirectory: '/books', httpPort: 8765 }],
  ];
  for (const [stored, changed] of cases) {
    assert.deepEqual(shownSettings(settingsFromBackend(stored), '/docs/Tessarine'),
      { ...INITIAL_SETTINGS, ...changed }, JSON.stringify(stored));
  }
});
