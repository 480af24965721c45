// Opening a window by label, one opening per label at a time. Looking a window up and creating
// it are two calls to the shell; two quick requests would otherwise both find no window, and the
// second creation would fail because the first had made it meanwhile. A request for a label that
// is being opened waits for that opening to end, then finds its window by the label.

// `windows` is the shell's window facility (`getByLabel`). `open(label, { whenOpen, create })`
// answers `whenOpen(window)` when a window with the label exists and `create()` otherwise; a
// failed opening rejects its own caller only.
export function createWindowOpener(windows) {
  const openings = new Map();
  return function open(label, { whenOpen, create }) {
    const before = openings.get(label) ?? Promise.resolve();
    const opening = before.catch(() => {}).then(async () => {
      const existing = await windows.getByLabel(label);
      return existing ? whenOpen(existing) : create();
    });
    openings.set(label, opening);
    const forget = () => {
      if (openings.get(label) === opening) openings.delete(label);
    };
    opening.then(forget, forget);
    return opening;
  };
}
