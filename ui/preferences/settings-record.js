// The settings record the General page edits: the values it starts from before the stored
// settings are read, and the fields it does not show, which every save sends as they are.
export const INITIAL_SETTINGS = Object.freeze({
  httpPort: 8765,
  defaultAuthor: 'Tessarine User',
  outputFormat: 'epub',
  outputDirectory: '',
  openFolderAfterConversion: true,
  keepTempFiles: false,
  networkTimeout: 60,
  enableImageOptimization: true,
  enableDebugMode: false,
});

// The stored record over the initial values; an empty export folder shows `defaultFolder`
// (stored only by the next save).
export function shownSettings(stored, defaultFolder) {
  const merged = { ...INITIAL_SETTINGS };
  for (const [name, value] of Object.entries(stored ?? {})) {
    if (value !== undefined) merged[name] = value;
  }
  if (String(merged.outputDirectory ?? '').trim() === '') merged.outputDirectory = defaultFolder;
  return merged;
}
