// "Mistral API key": whether the user's own key is stored (with its last characters), and
// saving, testing and removing it. The field starts empty and is cleared after a save, so a
// stored key is never shown again.
import { Button } from '../shared/controls.js';
import { html, useEffect, useState } from '../shared/html.js';
import { CheckIcon, ShieldIcon, Spinner } from '../shared/icons.js';
import { useServices } from '../frame/root-services.js';

export function MistralKeySection() {
  const services = useServices();
  const [status, setStatus] = useState({ configured: false, hint: null });
  const [draft, setDraft] = useState('');
  const [busy, setBusy] = useState(null);
  // The outcome of the last action: {kind: 'success'|'error', text}.
  const [outcome, setOutcome] = useState(null);

  useEffect(() => {
    services.backend.getMistralKeyStatus()
      .then((answer) => setStatus(answer))
      .catch((error) => console.warn('Failed to read the OCR key status:', error));
  }, []);

  const run = async (action, work) => {
    setBusy(action);
    setOutcome(null);
    try {
      await work();
    } catch (error) {
      setOutcome({ kind: 'error', text: String(error) });
    } finally {
      setBusy(null);
    }
  };

  const save = (submitEvent) => {
    submitEvent.preventDefault();
    if (draft.trim() === '' || busy) return;
    run('save', async () => {
      const answer = await services.backend.saveMistralApiKey(draft);
      setDraft('');
      setStatus(answer);
      setOutcome({ kind: 'success', text: 'Key saved. Conversions now use your own key.' });
    });
  };
  const test = () => run('test', async () => {
    await services.backend.testMistralApiKey();
    setOutcome({ kind: 'success', text: 'Mistral accepted the key.' });
  });
  const remove = () => run('remove', async () => {
    const answer = await services.backend.removeMistralApiKey();
    setStatus(answer);
    setOutcome({ kind: 'success', text: 'Key removed.' });
  });

  const working = busy !== null;
  return html`<section class="prefs-section" aria-labelledby="prefs-key-heading">
    <h2 class="prefs-section-heading" id="prefs-key-heading">Mistral API key</h2>
    <p class="tsn-text-muted">With your own key, your PDFs go straight to Mistral for text
      recognition. The key is stored encrypted on this computer.</p>
    <div class="prefs-key-status" data-configured=${status.configured ? 'true' : 'false'}>
      <${ShieldIcon} size=${18} />
      <span>${status.configured
        ? html`Key saved, ending in <code class="prefs-key-hint">${status.hint ?? ''}</code>`
        : 'No key saved'}</span>
    </div>
    <form class="prefs-key-form" onSubmit=${save}>
      <label class="visually-hidden" for="prefs-key-field">New Mistral API key</label>
      <input id="prefs-key-field" class="tsn-input prefs-key-field" type="password"
        autocomplete="off" spellcheck="false" value=${draft} disabled=${working}
        placeholder=${status.configured ? 'Paste a new key to replace it' : 'Paste your Mistral API key'}
        onInput=${(e) => setDraft(e.currentTarget.value)} />
      <${Button} type="submit" variant="primary" disabled=${working || draft.trim() === ''}>
        ${busy === 'save' && html`<${Spinner} />`}Save key<//>
    </form>
    <div class="prefs-key-actions">
      <${Button} small disabled=${working || !status.configured} onClick=${test}>
        ${busy === 'test' && html`<${Spinner} />`}Test key<//>
      <${Button} small variant="danger" disabled=${working || !status.configured} onClick=${remove}>
        Remove key<//>
    </div>
    ${outcome && html`<p class=${`prefs-key-outcome prefs-key-outcome-${outcome.kind}`}
      role=${outcome.kind === 'error' ? 'alert' : 'status'}>
      ${outcome.kind === 'success' && html`<${CheckIcon} size=${16} />`}${outcome.text}</p>`}
  </section>`;
}
