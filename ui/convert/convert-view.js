// The Convert view: pick or drop one PDF, choose the pages and the formula switch, prepare a
// preview and open the editor on it. While a preparation runs it shows the stage, the elapsed
// time and, until the upload is done, a cancel button. On first show it finishes interrupted
// preparations before it listens for any event, so their stages do not reach this view.
import { appWindow, dialog, event as shellEvent, fs } from '../shell.js';
import { html, useEffect, useRef, useState } from '../shared/html.js';
import { Banner, Button, IconButton, ProgressBar, Switch } from '../shared/controls.js';
import {
  AlertIcon, ArrowRightIcon, CheckIcon, CloseIcon, FileIcon, FolderIcon, ShieldIcon, Spinner,
  UploadIcon,
} from '../shared/icons.js';
import {
  errorCodeOf, fileNameOf, formatElapsed, formatFileSize, isValidPageRange, messageOf, stageText,
  titleFromFileName,
} from '../shared/format.js';
import { useServices } from '../frame/root-services.js';
import { parseFormulaProgress, recoverInterruptedPreparations } from './conversion-events.js';
import { admitChosenFile } from './file-choice.js';

const IDLE_FORMULA_PROGRESS = Object.freeze({
  state: 'idle', current: 0, total: 0, error: undefined,
});

export function PdfPage({ keyConfigured }) {
  const { backend, showStatus, setConversionInProgress, openEditorWindow } = useServices();
  const [file, setFile] = useState(null);
  const [path, setPath] = useState(null);
  const [title, setTitle] = useState('');
  const [pageCount, setPageCount] = useState(0);
  const [counting, setCounting] = useState(false);
  const [pageMode, setPageMode] = useState('all');
  const [startPage, setStartPage] = useState(1);
  const [endPage, setEndPage] = useState(0);
  const [renderFormulas, setRenderFormulas] = useState(false);
  const [converting, setConverting] = useState(false);
  const [cancelling, setCancelling] = useState(false);
  const [stage, setStage] = useState('');
  const [elapsed, setElapsed] = useState(0);
  const [pendingReview, setPendingReview] = useState(null);
  const [result, setResult] = useState(null);
  const [showDetails, setShowDetails] = useState(false);
  const [dragActive, setDragActive] = useState(false);
  // The last formula progress record. Nothing on screen shows it, so it is kept out of the
  // rendered state: a progress event re-renders the view only when it moves the stage.
  const formulaProgress = useRef(IDLE_FORMULA_PROGRESS);
  const timer = useRef(null);
  const countRequest = useRef(0);
  // Listeners registered once read the latest state and actions through this.
  const latest = useRef({});

  const rangeValid = isValidPageRange(startPage, endPage, pageCount);
  const showCancel = converting && (stage === '' || stage === 'uploading' || cancelling);

  const stopTimer = () => {
    if (timer.current !== null) clearInterval(timer.current);
    timer.current = null;
  };

  async function chooseFile(chosen) {
    if (latest.current.converting) return;
    const { size, refusal } = await admitChosenFile(chosen,
      { stat: fs.stat, keyConfigured: latest.current.keyConfigured });
    if (refusal) {
      showStatus(refusal, 'error');
      return;
    }
    const name = fileNameOf(chosen);
    setResult(null);
    setPath(chosen);
    setFile({ name, size, type: 'application/pdf' });
    setTitle(titleFromFileName(name));
    const request = ++countRequest.current;
    setCounting(true);
    setPageCount(0);
    try {
      const count = await backend.getPdfPageCount(chosen);
      if (request !== countRequest.current) return;
      setPageCount(count);
      setStartPage(1);
      setEndPage(count);
      setPageMode('all');
    } catch (error) {
      if (request !== countRequest.current) return;
      console.error('Failed to count PDF pages:', error);
      showStatus('Failed to count PDF pages', 'error');
    } finally {
      if (request === countRequest.current) setCounting(false);
    }
  }

  async function pickFile() {
    let picked;
    try {
      picked = await dialog.open({ multiple: false, directory: false,
        filters: [{ name: 'PDF', extensions: ['pdf'] }] });
    } catch (error) {
      console.error('Failed to open file dialog:', error);
      showStatus('Failed to open file dialog', 'error');
      return;
    }
    if (typeof picked === 'string' && picked) await chooseFile(picked);
  }

  function removeFile() {
    if (converting) return;
    countRequest.current += 1;
    setFile(null);
    setPath(null);
    setTitle('');
    setPageCount(0);
    setCounting(false);
    setStartPage(1);
    setEndPage(0);
    setPageMode('all');
    setResult(null);
  }

  function choosePageMode(mode) {
    setPageMode(mode);
    if (mode === 'all') {
      setStartPage(1);
      setEndPage(pageCount);
    }
  }

  async function startConversion() {
    if (!file || !path || title.trim() === '') {
      showStatus('Please select a PDF file', 'error');
      return;
    }
    if (!rangeValid) {
      showStatus('Select a valid range of whole PDF pages', 'error');
      return;
    }
    latest.current.converting = true;
    setConverting(true);
    setShowDetails(false);
    setElapsed(0);
    stopTimer();
    timer.current = setInterval(() => setElapsed((seconds) => seconds + 1), 1000);
    setConversionInProgress(true);
    setStage('');
    setResult(null);
    formulaProgress.current = IDLE_FORMULA_PROGRESS;
    try {
      const summary = await backend.preparePdfPreview({
        pdf_path: path,
        ebook_title: title,
        start_page: startPage,
        end_page: endPage,
        render_formulas: renderFormulas,
      });
      const opened = await openEditorWindow(summary.session_id);
      // The preview is ready; when its window failed, "Review EPUB" tries again.
      if (opened === 'created' || opened === 'failed') setPendingReview(summary.session_id);
    } catch (error) {
      const message = messageOf(error);
      setResult({ kind: 'failure', message, errorCode: errorCodeOf(message) });
    } finally {
      stopTimer();
      latest.current.converting = false;
      setConverting(false);
      setConversionInProgress(false);
    }
  }

  async function cancelConversion() {
    if (!showCancel || cancelling) return;
    setCancelling(true);
    setStage('canceling');
    try {
      await backend.cancelPdfConversion();
    } catch (error) {
      showStatus(`Could not cancel: ${messageOf(error)}`, 'error');
    } finally {
      setCancelling(false);
    }
  }

  async function revealResult() {
    try {
      await backend.revealFileInFolder(result.file_path);
    } catch (error) {
      showStatus(`Could not open folder: ${messageOf(error)}`, 'error');
    }
  }

  function reviewPending() {
    openEditorWindow(pendingReview);
  }

  latest.current = { ...latest.current, converting, keyConfigured, chooseFile };

  useEffect(() => {
    let gone = false;
    const stops = [];
    (async () => {
      await recoverInterruptedPreparations(backend);
      if (gone) return;
      const handlers = [
        () => shellEvent.listen('formula-progress', ({ payload }) => {
          const progress = parseFormulaProgress(payload);
          if (!progress) return;
          formulaProgress.current = progress;
          if (progress.state === 'start' || progress.state === 'update') setStage('converting_formulas');
          if (progress.state === 'done') setStage('building');
        }),
        () => shellEvent.listen('pdf_conversion_stage', ({ payload }) => setStage(String(payload ?? ''))),
        () => appWindow.getCurrent().onDragEnter(() => setDragActive(true)),
        () => appWindow.getCurrent().onDragLeave(() => setDragActive(false)),
        () => appWindow.getCurrent().onDragDrop(({ payload }) => {
          setDragActive(false);
          const first = payload?.paths?.[0];
          if (first) latest.current.chooseFile(first);
        }),
        () => shellEvent.listen('pdf_preview_completed', ({ payload }) => {
          setPendingReview(null);
          setResult({ kind: 'success', filename: payload?.filename, file_path: payload?.file_path });
        }),
        () => shellEvent.listen('pdf_preview_closed', () => setPendingReview(null)),
        // An editor window that ended without telling (closed while it was still opening the
        // book or could not open it, or destroyed) ends the review as well.
        () => appWindow.onWindowDestroyed(({ payload }) => {
          if (payload?.label === 'preview') setPendingReview(null);
        }),
      ];
      try {
        for (const register of handlers) {
          const unlisten = await register();
          if (gone) {
            unlisten();
            return;
          }
          stops.push(unlisten);
        }
      } catch (error) {
        console.error('Failed to listen for conversion events:', error);
      }
    })();
    return () => {
      gone = true;
      stopTimer();
      for (const unlisten of stops) unlisten();
    };
  }, []);

  const convertDisabled = !file || counting || !rangeValid || title.trim() === '' || converting ||
    pendingReview !== null;

  let summary;
  if (keyConfigured) summary = 'Using your Mistral API key';
  else if (counting) summary = 'Counting PDF pages…';
  else if (file && !rangeValid) summary = 'Choose the pages to convert';
  else if (!file) summary = 'Choose a PDF to get started';
  else if (startPage === 1 && endPage === pageCount) summary = `All ${pageCount} pages`;
  else summary = `Pages ${startPage}–${endPage} of ${pageCount}`;

  return html`<section class="conversion-card" aria-label="PDF conversion">
    <div class="conversion-card-body">
      ${file ? html`
        <div class="conversion-file">
          <div class="conversion-file-icon"><${FileIcon} size=${26} /></div>
          <div class="conversion-file-copy">
            <div class="conversion-file-name" title=${file.name}>${file.name}</div>
            <div class="conversion-file-meta">${formatFileSize(file.size)} · ${
              counting ? 'Counting pages…' : `${pageCount} pages`}</div>
          </div>
          <${Button} small disabled=${converting} onClick=${pickFile}>Change file<//>
          <${IconButton} label="Remove file" disabled=${converting} onClick=${removeFile}>
            <${CloseIcon} size=${18} /><//>
        </div>
        <${ConversionOptions} pageCount=${pageCount} counting=${counting} converting=${converting}
          pageMode=${pageMode} startPage=${startPage} endPage=${endPage} rangeValid=${rangeValid}
          onPageMode=${choosePageMode} onStart=${setStartPage} onEnd=${setEndPage}
          renderFormulas=${renderFormulas} onRenderFormulas=${setRenderFormulas} />
      ` : html`
        <button type="button"
          class=${`conversion-dropzone${dragActive ? ' conversion-dropzone-active' : ''}`}
          onClick=${pickFile}>
          <span class="conversion-dropzone-icon"><${UploadIcon} size=${28} /></span>
          <span class="conversion-dropzone-title">Drop your PDF here</span>
          <span class="conversion-dropzone-line">or <span class="conversion-dropzone-link">choose a file</span> to get started</span>
          <span class="conversion-dropzone-hint">${keyConfigured
            ? 'PDF size is subject to Mistral limits' : 'PDF files up to 250MB'}</span>
        </button>
      `}
    </div>
    <footer class="conversion-footer">
      <span class="conversion-summary">${summary}</span>
      <${Button} variant="primary" className="conversion-start" disabled=${convertDisabled}
        onClick=${startConversion}>
        ${converting ? html`<${Spinner} />Converting…` : html`Convert<${ArrowRightIcon} size=${18} />`}
      <//>
    </footer>
    <${ConversionPanel} converting=${converting} stage=${stage} elapsed=${elapsed}
      showCancel=${showCancel} cancelling=${cancelling} onCancel=${cancelConversion}
      pendingReview=${pendingReview} onReview=${reviewPending} result=${result}
      keyConfigured=${keyConfigured} showDetails=${showDetails}
      onToggleDetails=${() => setShowDetails((shown) => !shown)} onReveal=${revealResult} />
    <p class="conversion-privacy">
      <${ShieldIcon} size=${16} />
      ${keyConfigured ? 'Your PDF is sent directly to Mistral using your API key.'
        : 'Uploaded files are automatically deleted after 7 days.'}
    </p>
  </section>`;
}

function ConversionOptions(props) {
  const {
    pageCount, counting, converting, pageMode, startPage, endPage, rangeValid, onPageMode, onStart,
    onEnd, renderFormulas, onRenderFormulas,
  } = props;
  const readNumber = (handler) => (inputEvent) => {
    const text = inputEvent.currentTarget.value.trim();
    handler(text === '' ? Number.NaN : Number(text));
  };
  const shown = (value) => (Number.isNaN(value) ? '' : String(value));
  return html`<div class="conversion-options">
    <fieldset class="conversion-option-group" disabled=${converting || counting}>
      <legend class="visually-hidden">Pages to convert</legend>
      <div class="conversion-option-label" aria-hidden="true">Pages</div>
      <div class="conversion-page-modes">
        <label class="conversion-radio">
          <input type="radio" name="conversion-pages" value="all" checked=${pageMode === 'all'}
            onChange=${() => onPageMode('all')} />
          <span>All pages (${pageCount})</span>
        </label>
        <label class="conversion-radio">
          <input type="radio" name="conversion-pages" value="range" checked=${pageMode === 'range'}
            onChange=${() => onPageMode('range')} />
          <span>Page range</span>
        </label>
      </div>
      ${pageMode === 'range' && html`<div class="conversion-range">
        <label class="conversion-range-field">From
          <input class="tsn-input" type="number" min="1" max=${pageCount} step="1"
            aria-label="First PDF page" value=${shown(startPage)} onInput=${readNumber(onStart)} />
        </label>
        <label class="conversion-range-field">to
          <input class="tsn-input" type="number" min=${shown(startPage) || 1} max=${pageCount}
            step="1" aria-label="Last PDF page" value=${shown(endPage)} onInput=${readNumber(onEnd)} />
        </label>
      </div>`}
      ${!counting && !rangeValid && html`<p class="conversion-range-alert tsn-text-danger" role="alert">
        Enter a page range between 1 and ${pageCount}.</p>`}
    </fieldset>
    <div class="conversion-option-group">
      <div class="conversion-option-label">Formulas</div>
      <div class="conversion-formulas">
        <${Switch} id="conversion-formulas-switch" checked=${renderFormulas}
          onChange=${onRenderFormulas} disabled=${converting} label="Extract math formulas" />
        <label class="conversion-formulas-text" for="conversion-formulas-switch">
          <span class="tsn-toggle-row-label">Extract math formulas</span>
          <span class="tsn-text-muted">Save formulas as images for better e-reader compatibility.</span>
        </label>
      </div>
    </div>
  </div>`;
}

function ConversionPanel(props) {
  const {
    converting, stage, elapsed, showCancel, cancelling, onCancel, pendingReview, onReview, result,
    keyConfigured, showDetails, onToggleDetails, onReveal,
  } = props;
  if (converting) {
    // Only the stage is announced; the elapsed time changes every second and stays outside.
    return html`<div class="conversion-panel conversion-progress">
      <div class="conversion-progress-head">
        <div role="status" aria-live="polite"><h2 class="conversion-stage">${stageText(stage)}</h2></div>
        <span class="conversion-elapsed">${formatElapsed(elapsed)}</span>
      </div>
      <${ProgressBar} label=${stageText(stage)} />
      ${showCancel && html`<div class="conversion-panel-actions">
        <${Button} small variant="danger" disabled=${cancelling} onClick=${onCancel}>
          ${cancelling ? 'Canceling…' : 'Cancel conversion'}<//>
      </div>`}
    </div>`;
  }
  if (pendingReview) {
    return html`<${Banner} kind="success" className="conversion-panel conversion-review-ready">
      <${CheckIcon} size=${22} />
      <div class="conversion-panel-text">
        <h2>Your PDF is ready to review</h2>
        <p>Check the contents in the editor, then export your EPUB.</p>
      </div>
      <${Button} variant="primary" small onClick=${onReview}>Review EPUB<//>
    <//>`;
  }
  if (result?.kind === 'success') {
    return html`<${Banner} kind="success" className="conversion-panel conversion-success">
      <${CheckIcon} size=${22} />
      <div class="conversion-panel-text">
        <h2>EPUB exported</h2>
        <p class="conversion-result-file">${result.filename}</p>
      </div>
      ${result.file_path && html`<${Button} small onClick=${onReveal}>
        <${FolderIcon} size=${16} />Show in folder<//>`}
    <//>`;
  }
  if (result?.kind === 'failure') {
    const heading = !keyConfigured && result.errorCode === 'mistral_4xx'
      ? 'OCR service temporarily unavailable, please try again later'
      : 'The conversion failed';
    return html`<${Banner} kind="danger" className="conversion-panel conversion-failure" role="alert">
      <${AlertIcon} size=${22} />
      <div class="conversion-panel-text">
        <h2>${heading}</h2>
        <button type="button" class="conversion-details-toggle" aria-expanded=${showDetails}
          onClick=${onToggleDetails}>${showDetails ? 'Hide details' : 'Show error details'}</button>
        ${showDetails && html`<pre class="conversion-error-detail">${result.message}</pre>`}
      </div>
    <//>`;
  }
  return null;
}
