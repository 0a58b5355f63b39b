// The playground page: the document typed into the first pane goes through
// jflat, the records of the second through junflat, as they change. A file
// opened or dropped goes through jflat in a worker of its own, block by
// block, with its progress shown, its first and last records, and the whole
// output to download. The programs run in worker.js (runner.js, wasi.js);
// this file only moves text between them and the page.
'use strict';

const SAMPLE = '{"name":"jflat","tags":["json","tsv"],"size":{"bytes":1024,"exact":true},"note":"tab\\there","missing":null}\n';
// Files up to this size that are UTF-8 text open in the editor.
const EDITOR_FILE_BYTES = 1 << 20;
const TYPING_PAUSE_MS = 120;

const $ = (id) => document.getElementById(id);
const ui = {
  document: $('document'), records: $('records'), json: $('json'),
  n: $('opt-n'), r: $('opt-r'), F: $('opt-F'), R: $('opt-R'), c: $('opt-c'),
  jflatStatus: $('jflat-status'), jflatErrors: $('jflat-errors'),
  junflatStatus: $('junflat-status'), junflatErrors: $('junflat-errors'),
  documentStatus: $('document-status'),
  fileInput: $('file-input'), filePanel: $('file-panel'), fileName: $('file-name'), fileSize: $('file-size'),
  fileProgress: $('file-progress'), fileStatus: $('file-status'), fileStop: $('file-stop'),
  fileClose: $('file-close'), download: $('download'), dropHint: $('drop-hint'),
};

// --- running the programs ------------------------------------------------

// A worker that runs jobs one after the other. Where the page may start no
// worker (some browsers, from the file system), the jobs run in the page
// itself, files excepted.
class ProgramRunner {
  constructor() {
    this.pending = new Map();
    this.nextId = 1;
    this.worker = null;
    try {
      this.worker = new Worker('worker.js');
      this.worker.onmessage = (event) => this.answer(event.data);
      this.worker.onerror = (event) => {
        event.preventDefault();
        this.broken = `the worker failed (${event.message || 'no reason given'})`;
        this.failAll(this.broken);
      };
    } catch (failure) {
      this.inPage = loadScripts(['wasi.js', 'programs.js', 'runner.js']);
    }
  }

  run(job, onProgress) {
    if (!this.worker) {
      if (job.file) return Promise.reject(new Error('files are streamed by a worker, which this browser starts only for a page it was sent: serve the page (python3 -m http.server) and open it there'));
      return this.inPage.then(() => runJob(job, onProgress));
    }
    if (this.broken) return Promise.reject(new Error(this.broken));
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject, onProgress });
      this.worker.postMessage({ id, job });
    });
  }

  answer({ id, result, progress, failure }) {
    const waiting = this.pending.get(id);
    if (!waiting) return;
    if (progress) return waiting.onProgress?.(progress);
    this.pending.delete(id);
    if (failure) waiting.reject(new Error(failure));
    else waiting.resolve(result);
  }

  failAll(reason) {
    for (const waiting of this.pending.values()) waiting.reject(new Error(reason));
    this.pending.clear();
  }

  stop() {
    this.failAll('stopped');
    this.worker?.terminate();
  }
}

// The scripts are loaded once, whichever runner asks first.
let scriptsLoaded = null;
function loadScripts(names) {
  scriptsLoaded ??= names.reduce((previous, name) => previous.then(() => new Promise((resolve, reject) => {
    const script = document.createElement('script');
    script.src = name;
    script.onload = resolve;
    script.onerror = () => reject(new Error(`cannot load ${name}`));
    document.head.append(script);
  })), Promise.resolve());
  return scriptsLoaded;
}

const editorRunner = new ProgramRunner();
let fileRunner = null;

// --- options ---------------------------------------------------------------

// The arguments exactly as a shell would pass the options shown.
function separatorArgs() {
  const args = [];
  if (ui.F.value !== '') args.push('-F', ui.F.value);
  if (ui.R.value !== '') args.push('-R', ui.R.value);
  return args;
}
function jflatArgs() {
  const letters = (ui.n.checked ? 'n' : '') + (ui.r.checked ? 'r' : '');
  return [...(letters ? ['-' + letters] : []), ...separatorArgs()];
}
function junflatArgs() { return [...(ui.c.checked ? ['-c'] : []), ...separatorArgs()]; }
function commandLine(program, args) {
  return [program, ...args.map((arg) => (/^[\w.,:=+-]+$/.test(arg) ? arg : `'${arg.replace(/'/g, "'\\''")}'`))].join(' ');
}

// --- what the page shows of a run -------------------------------------------

function megabytes(bytes) { return `${(bytes / 1e6).toFixed(1)} MB`; }
function count(n) { return n.toLocaleString('en'); }

// The status line and the messages of a run, exactly as the program wrote
// them; returns whether it succeeded.
function showOutcome(result, program, args, statusLine, errorBox, extra) {
  const failed = result.status !== 0;
  const parts = [`${commandLine(program, args)}: exit status ${result.status}`];
  if (extra) parts.push(extra);
  statusLine.textContent = parts.join(' · ');
  statusLine.classList.toggle('failed', failed);
  statusLine.dataset.status = String(result.status);
  const message = result.stderr + (result.trap ? `(the program stopped: ${result.trap})\n` : '');
  errorBox.textContent = message;
  errorBox.hidden = message === '';
  return !failed;
}

function showRunFailure(statusLine, errorBox, failure) {
  if (failure.message === 'stopped') return;
  statusLine.textContent = `cannot run: ${failure.message}`;
  statusLine.classList.add('failed');
  statusLine.dataset.status = '';
  errorBox.hidden = true;
}

// The first and last records of an output kept in part.
function endsText(result) {
  if (result.complete) return result.head;
  const omitted = result.records === null ? null : result.records - result.headRecords - result.tailRecords;
  const gap = omitted === null ? `… ${megabytes(result.outputBytes)} in all …`
                               : `… ${count(omitted)} records not shown …`;
  return `${result.head}\n${gap}\n\n${result.tail}`;
}

// --- the editor: document -> records -> JSON --------------------------------

let latestJflat = 0;
let latestJunflat = 0;

async function runJflatOnDocument() {
  const ticket = ++latestJflat;
  const args = jflatArgs();
  ui.documentStatus.textContent = `${count(new TextEncoder().encode(ui.document.value).length)} bytes`;
  try {
    const result = await editorRunner.run({ program: 'jflat', args, text: ui.document.value });
    // A file opened meanwhile has the panes now.
    if (ticket !== latestJflat || openFile) return;
    const extra = result.records === null ? '' : `${count(result.records)} records`;
    showOutcome(result, 'jflat', args, ui.jflatStatus, ui.jflatErrors, extra);
    ui.records.value = endsText(result);
    ui.records.readOnly = !result.complete;
    if (result.complete) runJunflatOnRecords();
  } catch (failure) {
    if (ticket === latestJflat && !openFile) showRunFailure(ui.jflatStatus, ui.jflatErrors, failure);
  }
}

async function runJunflatOnRecords() {
  const ticket = ++latestJunflat;
  const args = junflatArgs();
  try {
    const result = await editorRunner.run({ program: 'junflat', args, text: ui.records.value });
    if (ticket !== latestJunflat || openFile) return;
    showOutcome(result, 'junflat', args, ui.junflatStatus, ui.junflatErrors,
                result.complete ? '' : `${megabytes(result.outputBytes)}, first and last shown`);
    ui.json.value = endsText(result);
  } catch (failure) {
    if (ticket === latestJunflat && !openFile) showRunFailure(ui.junflatStatus, ui.junflatErrors, failure);
  }
}

function afterTyping(action) {
  let timer = null;
  return () => {
    clearTimeout(timer);
    timer = setTimeout(action, TYPING_PAUSE_MS);
  };
}

// --- a file: streamed through jflat in a worker of its own -------------------

let openFile = null;
let downloadUrl = null;

let fileBusy = false;

async function runJflatOnFile() {
  if (!openFile) return;
  // The worker is kept for the next file, with its programs compiled; one
  // still busy with a file is stopped.
  if (fileBusy) stopFile();
  fileRunner ??= new ProgramRunner();
  const runner = fileRunner;
  fileBusy = true;
  const file = openFile;
  const args = jflatArgs();
  const started = performance.now();
  if (downloadUrl) URL.revokeObjectURL(downloadUrl);
  downloadUrl = null;
  ui.download.hidden = true;
  ui.fileStop.hidden = false;
  ui.fileProgress.value = 0;
  ui.fileStatus.classList.remove('failed');
  ui.fileStatus.textContent = `${commandLine('jflat', args)}: starting`;
  delete ui.fileStatus.dataset.status;
  ui.records.readOnly = true;
  ui.records.value = '';
  ui.json.value = '';
  ui.junflatStatus.textContent = 'junflat runs on records typed or pasted into the editor';
  ui.junflatStatus.classList.remove('failed');
  ui.junflatErrors.hidden = true;
  ui.jflatStatus.textContent = '';
  ui.jflatErrors.hidden = true;

  const onProgress = (state) => {
    const seconds = (performance.now() - started) / 1000;
    ui.fileProgress.value = state.inputRead / Math.max(1, file.size);
    ui.fileStatus.textContent = `${commandLine('jflat', args)}: read ${megabytes(state.inputRead)} of ` +
      `${megabytes(file.size)} · ${count(state.records)} records so far · ${(state.inputRead / 1e6 / seconds).toFixed(0)} MB/s`;
  };
  try {
    const result = await runner.run({ program: 'jflat', args, file, ends: true, download: true }, onProgress);
    if (runner !== fileRunner) return;
    const seconds = (performance.now() - started) / 1000;
    ui.fileProgress.value = result.inputRead / Math.max(1, file.size);
    const extra = `${count(result.records ?? 0)} records, ${megabytes(result.outputBytes)}, ` +
      `from ${megabytes(result.inputRead)} in ${seconds.toFixed(1)} s · program memory ${megabytes(result.memoryBytes)}`;
    showOutcome(result, 'jflat', args, ui.fileStatus, ui.jflatErrors, extra);
    ui.jflatStatus.textContent = '';
    Object.assign(ui.fileStatus.dataset, { records: String(result.records), outputBytes: String(result.outputBytes),
                                           memory: String(result.memoryBytes) });
    ui.records.value = endsText(result);
    // Records written before a failure are offered too; no records, nothing.
    if (result.outputBytes === 0) return;
    downloadUrl = URL.createObjectURL(result.download);
    ui.download.href = downloadUrl;
    ui.download.download = file.name.replace(/\.json$/i, '') + '.records';
    ui.download.textContent = `Download all records (${megabytes(result.outputBytes)})`;
    ui.download.hidden = false;
  } catch (failure) {
    if (runner === fileRunner) showRunFailure(ui.fileStatus, ui.jflatErrors, failure);
  } finally {
    if (runner === fileRunner) {
      ui.fileStop.hidden = true;
      fileBusy = false;
    }
  }
}

function stopFile() {
  fileRunner?.stop();
  fileRunner = null;
  fileBusy = false;
}

// The private file the worker wrote the last file's records to (runner.js),
// removed when they are no longer offered, and any left by an earlier visit.
const PRIVATE_DOWNLOAD_FILE = 'jflat-download.records'; // runner.js's DOWNLOAD_FILE_NAME
async function removeDownloadFile() {
  try {
    await (await navigator.storage.getDirectory()).removeEntry(PRIVATE_DOWNLOAD_FILE);
  } catch (absent) {
    // None there, or no private file system.
  }
}

function closeFile() {
  if (fileBusy) stopFile();
  if (downloadUrl) URL.revokeObjectURL(downloadUrl);
  downloadUrl = null;
  ui.download.hidden = true;
  removeDownloadFile();
  openFile = null;
  ui.filePanel.hidden = true;
  ui.document.disabled = false;
  ui.records.readOnly = false;
  runJflatOnDocument();
}

async function open(file) {
  if (file.size <= EDITOR_FILE_BYTES) {
    try {
      const text = new TextDecoder('utf-8', { fatal: true }).decode(await file.arrayBuffer());
      if (openFile) closeFile();
      ui.document.value = text;
      runJflatOnDocument();
      return;
    } catch (notText) {
      // Bytes that are not UTF-8 would change in the editor: streamed as they are.
    }
  }
  openFile = file;
  ui.filePanel.hidden = false;
  ui.fileName.textContent = file.name;
  ui.fileSize.textContent = megabytes(file.size);
  ui.document.disabled = true;
  ui.documentStatus.textContent = `${file.name}: ${megabytes(file.size)}, streamed through jflat`;
  runJflatOnFile();
}

// --- wiring -------------------------------------------------------------------

function optionsChanged() {
  if (openFile) runJflatOnFile();
  else runJflatOnDocument();
}
ui.document.addEventListener('input', afterTyping(runJflatOnDocument));
ui.records.addEventListener('input', afterTyping(runJunflatOnRecords));
for (const box of [ui.n, ui.r]) box.addEventListener('change', optionsChanged);
for (const field of [ui.F, ui.R]) field.addEventListener('input', afterTyping(optionsChanged));
ui.c.addEventListener('change', () => { if (!openFile) runJunflatOnRecords(); });
ui.fileInput.addEventListener('change', () => { if (ui.fileInput.files[0]) open(ui.fileInput.files[0]); ui.fileInput.value = ''; });
ui.fileStop.addEventListener('click', () => {
  stopFile();
  ui.fileStatus.textContent += ' · stopped';
  ui.fileStop.hidden = true;
});
ui.fileClose.addEventListener('click', closeFile);
document.getElementById('options').addEventListener('submit', (event) => event.preventDefault());

let dragDepth = 0;
document.addEventListener('dragenter', (event) => { event.preventDefault(); dragDepth++; ui.dropHint.hidden = false; });
document.addEventListener('dragleave', () => { if (--dragDepth <= 0) { dragDepth = 0; ui.dropHint.hidden = true; } });
document.addEventListener('dragover', (event) => event.preventDefault());
document.addEventListener('drop', (event) => {
  event.preventDefault();
  dragDepth = 0;
  ui.dropHint.hidden = true;
  const file = event.dataTransfer?.files?.[0];
  if (file) open(file);
});

ui.document.value = SAMPLE;
runJflatOnDocument();
removeDownloadFile();
