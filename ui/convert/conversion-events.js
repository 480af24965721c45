// The Convert view's work outside its screen: reading formula progress payloads and finishing
// preview preparations that an earlier run left unfinished.

// A progress object, or its JSON text; none for unreadable payloads or ones without a state.
export function parseFormulaProgress(payload) {
  let value = payload;
  if (typeof value === 'string') {
    try {
      value = JSON.parse(value);
    } catch {
      return null;
    }
  }
  if (!value || typeof value !== 'object' || value.state === undefined || value.state === null) {
    return null;
  }
  let error = value.error;
  if (error !== undefined && error !== null && typeof error !== 'string') error = JSON.stringify(error);
  return { state: value.state, current: value.current, total: value.total, error: error ?? undefined };
}

// Resumes every session still preparing, one after another; failures are only logged.
export async function recoverInterruptedPreparations(backend) {
  let sessions;
  try {
    sessions = await backend.listPdfPreviewSessions();
  } catch (error) {
    console.warn('Failed to inspect prepared OCR sessions:', error);
    return;
  }
  for (const session of sessions ?? []) {
    if (session?.status !== 'preparing') continue;
    try {
      await backend.resumePdfPreviewPreparation(session.session_id);
    } catch (error) {
      console.warn('Failed to recover prepared OCR session:', error);
    }
  }
}
