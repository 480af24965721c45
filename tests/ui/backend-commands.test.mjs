// The command wrapper: argument packing, record mappings, and the recovery of interrupted
// preparations, against a recording stand-in for the shell's command call.
import assert from 'node:assert/strict';
import { it } from 'node:test';

import { createBackendCommands } from '../../ui/frame/backend-commands.js';
import { recoverInterruptedPreparations } from '../../ui/convert/conversion-events.js';

function recorder(answer = () => null) {
  const calls = [];
  const invoke = async (name, args) => {
    calls.push(args === undefined ? [name] : [name, args]);
    return answer(name, args);
  };
  return { calls, commands: createBackendCommands(invoke) };
}

it('packs arguments as the commands read them', async () => {
  const cases = [
    [(c) => c.getPdfPreviewPage('s1', 3), ['get_pdf_preview_page', { sessionId: 's1', pageIndex: 3 }]],
    [(c) => c.savePdfPreviewPage('s1', { page_index: 0 }),
      ['save_pdf_preview_page', { request: { session_id: 's1', page: { page_index: 0 } } }]],
    [(c) => c.finalizePdfPreview('s1'), ['finalize_pdf_preview', { request: { session_id: 's1' } }]],
    [(c) => c.findPdfPreviewPage('s1', 7), ['find_pdf_preview_page', { sessionId: 's1', sourcePageNumber: 7 }]],
    [(c) => c.resumePdfPreviewPreparation('s2'), ['resume_pdf_preview_preparation', { sessionId: 's2' }]],
    [(c) => c.getPdfPageCount('/a.pdf'), ['get_pdf_page_count', { pdfPath: '/a.pdf' }]],
    [(c) => c.revealFileInFolder('/b.epub'), ['reveal_file_in_folder', { filePath: '/b.epub' }]],
    [(c) => c.submitContactMessage('hi'), ['submit_contact_message', { message: 'hi', website: '' }]],
    [(c) => c.saveMistralApiKey('k'), ['save_mistral_api_key', { apiKey: 'k' }]],
    [(c) => c.reportAppNotificationRead(4), ['report_app_notification_read', { version: 4 }]],
    [(c) => c.getEbooksLibrary(), ['get_ebooks_library', { limit: null }]],
    [(c) => c.getPdfHistoryItems(5), ['get_pdf_history_items', { limit: 5 }]],
    [(c) => c.cancelPdfConversion(), ['cancel_pdf_conversion']],
    [(c) => c.updatePdfPreviewSettings({ session_id: 's1', title: 'T', author: '  ', chapters: [], style: {} }),
      ['update_pdf_preview_settings', { request: { session_id: 's1', title: 'T', author: null,
        chapters: [], style: {}, cover_path: null, remove_cover: false } }]],
    [(c) => c.updatePdfPreviewSettings({ session_id: 's1', title: 'T', author: ' Ada ', chapters: [],
      style: {}, cover_path: '/c.png', remove_cover: true }),
    ['update_pdf_preview_settings', { request: { session_id: 's1', title: 'T', author: 'Ada',
      chapters: [], style: {}, cover_path: '/c.png', remove_cover: true } }]],
  ];
  for (const [call, expected] of cases) {
    const { calls, commands } = recorder(() => []);
    await call(commands);
    assert.deepEqual(calls, [expected]);
  }
});

it('maps settings both ways with the fixed values of the fields it does not show', async () => {
  const stored = {
    http_port: 8765, default_author: 'Tessarine User', output_format: 'epub', kindle_email: 'k@x',
    sender_email: 's@x', auto_send_to_kindle: true, output_directory: null,
    open_folder_after_conversion: true, keep_temp_files: false, network_timeout: 60,
    enable_image_optimization: true, enable_debug_mode: false,
  };
  const { calls, commands } = recorder((name) => (name === 'get_user_settings' ? stored : 'ok'));
  const settings = await commands.getUserSettings();
  assert.equal(settings.outputDirectory, '');
  assert.equal(settings.openFolderAfterConversion, true);
  await commands.saveUserSettings({ ...settings, outputDirectory: '  /books  ' });
  await commands.saveUserSettings({ ...settings, outputDirectory: '   ' });
  const saved = calls.slice(1).map(([, args]) => args.settings);
  assert.equal(saved[0].output_directory, '/books');
  assert.equal(saved[1].output_directory, null);
  for (const record of saved) {
    assert.deepEqual([record.kindle_email, record.sender_email, record.auto_send_to_kindle],
      [null, null, false]);
    assert.deepEqual(Object.keys(record).sort(), Object.keys(stored).sort());
  }
});

it('maps history items, turning nulls into unset values', async () => {
  const { commands } = recorder(() => [{
    id: 'h1', session_id: null, title: 'Book', created_at: 1700000000, generated: true,
    file_path: '/b/Book.epub', filename: 'Book.epub', file_size: null,
  }]);
  assert.deepEqual(await commands.getPdfHistoryItems(), [{
    id: 'h1', sessionId: undefined, title: 'Book', createdAt: 1700000000, generated: true,
    filePath: '/b/Book.epub', filename: 'Book.epub', fileSize: undefined,
  }]);
});

it('answers bringWindowToFront with a boolean and never rejects', async () => {
  assert.equal(await recorder(() => 'done').commands.bringWindowToFront(), true);
  const failing = createBackendCommands(async () => { throw 'Failed to focus window: x'; });
  assert.equal(await failing.bringWindowToFront(), false);
});

it('resumes only preparing sessions, one after another, past failures', async () => {
  const events = [];
  const backend = {
    listPdfPreviewSessions: async () => [
      { session_id: 'a', status: 'preparing' }, { session_id: 'b', status: 'preview' },
      { session_id: 'c', status: 'preparing' }, { session_id: 'd', status: 'preparing' },
    ],
    resumePdfPreviewPreparation: async (id) => {
      events.push(`start ${id}`);
      await new Promise((resolve) => setTimeout(resolve, 5));
      events.push(`end ${id}`);
      if (id === 'c') throw 'Preview session not found';
    },
  };
  const warn = console.warn;
  console.warn = () => {};
  try {
    await recoverInterruptedPreparations(backend);
    await recoverInterruptedPreparations({ listPdfPreviewSessions: async () => { throw 'x'; } });
  } finally {
    console.warn = warn;
  }
  assert.deepEqual(events, ['start a', 'end a', 'start c', 'end c', 'start d', 'end d']);
});
