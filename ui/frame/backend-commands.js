// One function per back-end command the interface uses: argument packing and the mapping of
// records between the back end's snake_case keys and the interface's own. `invoke` is the
// shell's command call; every function answers its result or rejects with the back end's text.

const orUndefined = (value) => (value === null ? undefined : value);

export function settingsFromBackend(settings) {
  return {
    httpPort: orUndefined(settings.http_port),
    defaultAuthor: orUndefined(settings.default_author),
    outputFormat: orUndefined(settings.output_format),
    outputDirectory: settings.output_directory ?? '',
    openFolderAfterConversion: orUndefined(settings.open_folder_after_conversion),
    keepTempFiles: orUndefined(settings.keep_temp_files),
    networkTimeout: orUndefined(settings.network_timeout),
    enableImageOptimization: orUndefined(settings.enable_image_optimization),
    enableDebugMode: orUndefined(settings.enable_debug_mode),
  };
}

export function settingsToBackend(settings) {
  const directory = String(settings.outputDirectory ?? '').trim();
  return {
    http_port: settings.httpPort,
    default_author: settings.defaultAuthor,
    output_format: settings.outputFormat,
    kindle_email: null,
    sender_email: null,
    auto_send_to_kindle: false,
    output_directory: directory === '' ? null : directory,
    open_folder_after_conversion: settings.openFolderAfterConversion,
    keep_temp_files: settings.keepTempFiles,
    network_timeout: settings.networkTimeout,
    enable_image_optimization: settings.enableImageOptimization,
    enable_debug_mode: settings.enableDebugMode,
  };
}

export function libraryBookFromBackend(book) {
  return {
    id: orUndefined(book.id),
    title: orUndefined(book.title),
    source: orUndefined(book.original_format),
    filePath: orUndefined(book.file_path),
    filename: orUndefined(book.filename),
    fileSize: orUndefined(book.file_size),
    createdAt: orUndefined(book.created_at),
    lastAccessed: orUndefined(book.last_accessed),
    tags: book.tags ?? [],
    notes: orUndefined(book.notes),
    isFavorite: orUndefined(book.is_favorite),
    conversionHistoryId: orUndefined(book.conversion_history_id),
  };
}

export function historyItemFromBackend(item) {
  return {
    id: orUndefined(item.id),
    sessionId: orUndefined(item.session_id),
    title: orUndefined(item.title),
    createdAt: orUndefined(item.created_at),
    generated: orUndefined(item.generated),
    filePath: orUndefined(item.file_path),
    filename: orUndefined(item.filename),
    fileSize: orUndefined(item.file_size),
  };
}

export function createBackendCommands(invoke) {
  return {
    convertPdfToEpub: (request) => invoke('convert_pdf_to_epub', { request }),
    preparePdfPreview: (request) => invoke('prepare_pdf_preview', { request }),
    listPdfPreviewSessions: () => invoke('list_pdf_preview_sessions'),
    resumePdfPreviewPreparation: (id) => invoke('resume_pdf_preview_preparation', { sessionId: id }),
    getPdfPreviewSession: (id) => invoke('get_pdf_preview_session', { sessionId: id }),
    getPdfPreviewPage: (id, index) =>
      invoke('get_pdf_preview_page', { sessionId: id, pageIndex: index }),
    savePdfPreviewPage: (id, page) =>
      invoke('save_pdf_preview_page', { request: { session_id: id, page } }),
    searchPdfPreview: (id, query) => invoke('search_pdf_preview', { sessionId: id, query }),
    updatePdfPreviewSettings: (settings) => {
      const author = String(settings.author ?? '').trim();
      return invoke('update_pdf_preview_settings', {
        request: {
          session_id: settings.session_id,
          title: settings.title,
          author: author === '' ? null : author,
          chapters: settings.chapters,
          style: settings.style,
          cover_path: settings.cover_path ?? null,
          remove_cover: settings.remove_cover ?? false,
        },
      });
    },
    finalizePdfPreview: (id) => invoke('finalize_pdf_preview', { request: { session_id: id } }),
    savePdfPreviewDraft: (id) => invoke('save_pdf_preview_draft', { sessionId: id }),
    discardPdfPreviewWorking: (id) => invoke('discard_pdf_preview_working', { sessionId: id }),
    findPdfPreviewPage: (id, number) =>
      invoke('find_pdf_preview_page', { sessionId: id, sourcePageNumber: number }),
    discardPdfPreview: (id) => invoke('discard_pdf_preview', { sessionId: id }),
    cancelPdfConversion: () => invoke('cancel_pdf_conversion'),
    getAppVersion: () => invoke('get_app_version'),
    checkForUpdates: () => invoke('check_for_updates'),
    installUpdate: () => invoke('install_update'),
    submitContactMessage: (message, website = '') =>
      invoke('submit_contact_message', { message, website }),
    bringWindowToFront: () => invoke('bring_window_to_front').then(() => true, () => false),
    getPdfPageCount: (path) => invoke('get_pdf_page_count', { pdfPath: path }),
    getUserSettings: () => invoke('get_user_settings').then(settingsFromBackend),
    saveUserSettings: (settings) =>
      invoke('save_user_settings', { settings: settingsToBackend(settings) }),
    getEbooksLibrary: (limit) =>
      invoke('get_ebooks_library', { limit: limit ?? null })
        .then((books) => books.map(libraryBookFromBackend)),
    getPdfHistoryItems: (limit) =>
      invoke('get_pdf_history_items', { limit: limit ?? null })
        .then((items) => items.map(historyItemFromBackend)),
    revealFileInFolder: (path) => invoke('reveal_file_in_folder', { filePath: path }),
    getMistralKeyStatus: () => invoke('get_mistral_key_status'),
    saveMistralApiKey: (key) => invoke('save_mistral_api_key', { apiKey: key }),
    removeMistralApiKey: () => invoke('remove_mistral_api_key'),
    testMistralApiKey: () => invoke('test_mistral_api_key'),
    getLatestAppNotification: () => invoke('get_latest_app_notification'),
    reportAppNotificationRead: (version) => invoke('report_app_notification_read', { version }),
  };
}
