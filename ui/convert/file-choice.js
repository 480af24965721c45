// Whether the Convert view takes a picked or dropped file, decided before its pages are counted.
import { isPdfPath } from '../shared/format.js';

// The largest file the maker's OCR service takes; with the user's own key Mistral's limits hold.
export const MANAGED_SIZE_LIMIT = 250 * 1024 * 1024;

// Answers {size} for a file the view takes, or {refusal} with the toast that says why not.
// `stat` is the shell's file information call. A size that cannot be read is refused: taken as
// 0 it would pass the managed road's limit.
export async function admitChosenFile(path, { stat, keyConfigured }) {
  if (!isPdfPath(path)) return { refusal: 'Please select a PDF file' };
  let size;
  try {
    size = (await stat(path))?.size;
  } catch (error) {
    console.warn('Failed to read the file size:', error);
  }
  if (!Number.isSafeInteger(size) || size < 0) return { refusal: 'Failed to read the file size' };
  if (!keyConfigured && size > MANAGED_SIZE_LIMIT) return { refusal: 'File is too large (max 250MB)' };
  return { size };
}
