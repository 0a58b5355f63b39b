// The playground page: the document typed into the first pane goes through
// jflat, the records of the second through junflat, as they change. A file
// opened or dropped goes through jflat in a worker of its own, block by
// block, with its progress shown, its first records as soon as they come,
// its last ones at the end, and the whole output to download. The programs
// run in workers (worker.js, runner.js, wasi.js); this file only moves
// bytes between them and the page.
'use strict';

const EXAMPLES = [
  { name: 'A small record', text: '{"name":"jflat","tags":["json","tsv"],"size":{"bytes":1024,"exact":true},"note":"tab\\there","missing":null}\n' },
  { name: 'Arrays in arrays', text: '[[1,2],[3,[4,5]],[]]\n' },
  { name: 'Awkward names and values', text: '{"a.b":1,"a":{"b":2},"":"empty name","line\\nbreak":"x","cr":"x\\ry","unicode":"\\u00e9\\u4e2d"}\n' },
  { name: 'Numbers and literals', text: '{"int":-12,"float":3.25e-3,"big":12345678901234567890,"yes":true,"no":false,"nothing":null}\n' },
  { name: 'JSON Lines (with -l)', text: '{"event":"start","at":1}\n{"event":"stop","at":2,"why":["done"]}\n' },
  { name: 'Invalid: cut short', text: '{"name":"x","list":[1,2,' },
];
const SAMPLE = EXAMPLES[0].text;
// Files up to this size that are UTF-8 text open in the editor.
const EDITOR_FILE_BYTES = 1 << 20;
const TYPING_PAUSE_MS = 120;
// A link holds a document of at most this many bytes (its fragment is
// about 4/3 of that): links much longer are cut by some programs that
// pass them on.
const LINK_DOCUMENT_BYTES = 6000;
// The table view shows at most this many records.
const TABLE_ROWS = 2000;
// How the records pane shows a CR byte, which a text area would turn into
// a newline.
const CR_MARK = '\u240D';
const PRIVATE_FILE_PREFIX = 'jflat-run-';

const $ = (id) => document.getElementById(id);
const ui = {
  document: $('document'), records: $('records'), json: $('json'),
  n: $('opt-n'), r: $('opt-r'), F: $('opt-F'), R: $('opt-R'), c: $('opt-c'), l: $('opt-l'),
  commandLine: $('command-line'), loading: $('loading'),
  jflatStatus: $('jflat-status'), jflatErrors: $('jflat-errors'),
  junflatStatus: $('junflat-status'), junflatErrors: $('junflat-errors'),
  documentStatus: $('document-status'), documentWhere: $('document-where'), jsonNote: $('json-note'),
  recordsNote: $('records-note'), recordsTable: $('records-table'), recordsView: $('records-view'),
  conflict: $('records-conflict'), conflictReplace: $('records-replace'), conflictKeep: $('records-keep'),
  example: $('example'), share: $('share'), shareStatus: $('share-status'),
  copyRecords: $('copy-records'), copyJson: $('copy-json'), junflatLine: $('junflat-line'),
  openFile: $('open-file'), fileInput: $('file-input'), filePanel: $('file-panel'), fileName: $('file-name'),
  fileSize: $('file-size'), fileProgress: $('file-progress'), fileStatus: $('file-status'),
  fileStorage: $('file-storage'), fileStop: $('file-stop'), fileClose: $('file-close'), download: $('download'),
  dropHint: $('drop-hint'), optionsBox: $('options-box'), about: $('about'),
};

// --- the programs ------------------------------------------------------------

// jflat.wasm and junflat.wasm, compiled once. A page opened from the file
// system may fetch nothing: there the same code comes from programs.js, a
// script the build writes.
async function compilePrograms() {
  const programs = {};
  try {
    for (const name of ['jflat', 'junflat']) {
      const response = await fetch(`${name}.wasm`);
      if (!response.ok) throw new Error(`${name}.wasm: ${response.status}`);
      programs[name] = await WebAssembly.compile(await response.arrayBuffer());
    }
    return programs;
  } catch (notFetched) {
    if (location.protocol !== 'file:') throw notFetched;
  }
  await loadScripts(['programs.js']);
  for (const [name, hex] of Object.entries(JFLAT_PROGRAM_CODE)) {
    const code = new Uint8Array(hex.length / 2);
    for (let i = 0; i < code.length; i++) code[i] = parseInt(hex.substr(2 * i, 2), 16);
    programs[name] = await WebAssembly.compile(code);
  }
  return programs;
}

function loadScripts(names) {
  return names.reduce((previous, name) => previous.then(() => new Promise((resolve, reject) => {
    const script = document.createElement('script');
    script.src = name;
    script.onload = resolve;
    script.onerror = () => reject(new Error(`cannot load ${name}`));
    document.head.append(script);
  })), Promise.resolve());
}

const programsReady = compilePrograms();

// Where a worker can be started: the page may start none (Chromium, for a
// page from the file system), and then runs the editor's jobs itself.
function startWorker(programs) {
  try {
    const worker = new Worker('worker.js');
    worker.postMessage({ programs });
    return worker;
  } catch (refused) {
    return null;
  }
}

// The editor's runner: one worker that runs its jobs one after the other.
class EditorRunner {
  constructor() {
    this.pending = new Map();
    this.nextId = 1;
    this.ready = programsReady.then((programs) => {
      this.programs = programs;
      this.worker = startWorker(programs);
      if (!this.worker) return loadScripts(['wasi.js', 'runner.js']);
      this.worker.onmessage = ({ data }) => this.answer(data);
      this.worker.onerror = (event) => {
        event.preventDefault();
        this.broken = `the worker failed (${event.message || 'no reason given'})`;
        for (const waiting of this.pending.values()) waiting.reject(new Error(this.broken));
        this.pending.clear();
      };
    });
  }

  async run(job) {
    await this.ready;
    if (!this.worker) return runJob(job, this.programs, null);
    if (this.broken) throw new Error(this.broken);
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      this.worker.postMessage({ id, job });
    });
  }

  answer({ id, result, failure }) {
    const waiting = this.pending.get(id);
    if (!waiting || (!result && !failure)) return;
    this.pending.delete(id);
    if (failure) waiting.reject(new Error(failure));
    else waiting.resolve(result);
  }
}

const editorRunner = new EditorRunner();

// --- the private file system ------------------------------------------------------

async function privateFolder() {
  try {
    return await navigator.storage.getDirectory();
  } catch (none) {
    return null;
  }
}

// Removes a run's private file. The worker that wrote it may hold it open
// for a moment after it is ended, so a refusal is tried again.
async function removePrivateFile(name) {
  const folder = await privateFolder();
  if (!folder) return;
  for (let attempt = 0; attempt < 50; attempt++) {
    try {
      await folder.removeEntry(name);
      return;
    } catch (failure) {
      if (failure.name === 'NotFoundError') return;
      await new Promise((wake) => setTimeout(wake, 100));
    }
  }
}

// What a stopped run wrote to its private file, once its worker has let
// it go.
async function privateFileSoFar(name) {
  const folder = await privateFolder();
  if (!folder) return null;
  for (let attempt = 0; attempt < 50; attempt++) {
    try {
      const handle = await folder.getFileHandle(name);
      // A writer opened and dropped at once: refused while the ended worker
      // still holds the file, and writes nothing (the original stays as it
      // is). Only then is the file as it will stay, and a File of it
      // readable later.
      const writer = await handle.createWritable({ keepExistingData: false });
      await writer.abort();
      return await handle.getFile();
    } catch (failure) {
      if (failure.name === 'NotFoundError') return null;
      await new Promise((wake) => setTimeout(wake, 100));
    }
  }
  return null;
}

// Files an earlier visit left (a browser closed while a file ran): removed
// at load. One another tab is writing refuses, and stays.
async function removeStalePrivateFiles() {
  const folder = await privateFolder();
  if (!folder?.keys) return;
  try {
    for await (const name of folder.keys()) {
      if (name.startsWith(PRIVATE_FILE_PREFIX) || name === 'jflat-download.records') {
        await folder.removeEntry(name).catch(() => {});
      }
    }
  } catch (unlisted) {
    // Nothing to clear.
  }
}

// --- options ---------------------------------------------------------------

// The arguments exactly as a shell would pass the options shown.
function separatorArgs() {
  const args = [];
  if (ui.F.value !== '') args.push('-F', ui.F.value);
  if (ui.R.value !== '') args.push('-R', ui.R.value);
  return args;
}
function jflatArgs() {
  const letters = (ui.n.checked ? 'n' : '') + (ui.r.checked ? 'r' : '') + (ui.l.checked ? 'l' : '');
  return [...(letters ? ['-' + letters] : []), ...separatorArgs()];
}
function junflatArgs() {
  const letters = (ui.c.checked ? 'c' : '') + (ui.l.checked ? 'l' : '');
  return [...(letters ? ['-' + letters] : []), ...separatorArgs()];
}
function quoted(arg) { return /^[\w.,:=+-]+$/.test(arg) ? arg : `'${arg.replace(/'/g, "'\\''")}'`; }
function commandLine(program, args) { return [program, ...args.map(quoted)].join(' '); }
function showCommandLine() {
  ui.commandLine.textContent = `${commandLine('jflat', jflatArgs())} | ${commandLine('junflat', junflatArgs())}`;
}

// The byte that ends a record with these options, for the table view.
function separatorByte(value, fallback) {
  if (value === '') return fallback;
  const escapes = { '\\t': 9, '\\n': 10, '\\r': 13, '\\\\': 92 };
  if (value in escapes) return escapes[value];
  const bytes = new TextEncoder().encode(value);
  if (bytes.length === 1) return bytes[0];
  const hex = /^\\x([0-9a-fA-F]{1,2})$/.exec(value);
  if (hex) return parseInt(hex[1], 16);
  const octal = /^\\([0-7]{1,3})$/.exec(value);
  if (octal) return parseInt(octal[1], 8) & 255;
  const number = Number(value);
  return Number.isInteger(number) && number >= 0 && number <= 255 ? number : fallback;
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

// --- the records pane: every byte kept ----------------------------------------

// The pane shows jflat's bytes as text; a CR, which a text area would make
// a newline, as CR_MARK. While the pane holds what jflat wrote, junflat is
// given those very bytes; once edited, the pane's text with each CR_MARK a
// CR again. Records that are not UTF-8, or that hold CR_MARK themselves,
// cannot be shown so that they come back the same: the pane says so and
// is not editable.
const records = {
  bytes: new Uint8Array(0), // jflat's records, as it wrote them
  shown: '',                // the pane's text of them
  exact: true,              // whether the pane's text gives those bytes back
  complete: true,
  failed: null,             // { status, message, count, lastPath } of a failed jflat
};

function recordsText(bytes) {
  try {
    const text = new TextDecoder('utf-8', { fatal: true }).decode(bytes);
    if (text.includes(CR_MARK)) {
      return { text, exact: false, why: `the records hold ${CR_MARK} (U+240D), which this pane shows a CR as: shown read-only, and junflat gets jflat's bytes` };
    }
    return { text: text.replaceAll('\r', CR_MARK), exact: true };
  } catch (notUtf8) {
    return { text: new TextDecoder().decode(bytes), exact: false,
             why: 'the records are not UTF-8 text (shown with \uFFFD in place of the bytes that are not): read-only, and junflat gets jflat\'s bytes' };
  }
}

function recordsEdited() { return ui.records.value !== records.shown; }

function recordsBytesForJunflat() {
  if (!recordsEdited()) return records.bytes;
  return new TextEncoder().encode(ui.records.value.replaceAll(CR_MARK, '\r'));
}

// Puts text in an editable pane as one step that Ctrl+Z takes back.
function replaceUndoably(box, text) {
  const focused = document.activeElement;
  box.focus();
  box.select();
  const done = document.execCommand('insertText', false, text);
  if (!done || box.value !== text) box.value = text;
  box.setSelectionRange(0, 0);
  if (focused && focused !== box) focused.focus();
}

function insertAtCursor(box, text) {
  if (!document.execCommand('insertText', false, text)) box.setRangeText(text, box.selectionStart, box.selectionEnd, 'end');
}

// jflat's new records, put in the pane unless the pane holds an edit, which
// is never dropped without asking.
let pendingRecords = null;
function offerRecords(result) {
  const bytes = result.bytes ?? new TextEncoder().encode(endsText(result));
  const view = result.complete ? recordsText(bytes) : { text: endsText(result), exact: false };
  const next = { bytes, view, complete: result.complete };
  // jflat's records as they were: the edit stays, nothing to ask.
  if (recordsEdited() && view.text === records.shown && !ui.records.readOnly) {
    records.bytes = bytes;
    records.complete = result.complete;
    pendingRecords = null;
    ui.conflict.hidden = true;
    return true;
  }
  if (recordsEdited() && ui.records.value !== view.text && !ui.records.readOnly) {
    pendingRecords = next;
    ui.conflict.hidden = false;
    return false;
  }
  acceptRecords(next, false);
  return true;
}

function acceptRecords(next, undoably) {
  pendingRecords = null;
  ui.conflict.hidden = true;
  records.bytes = next.bytes;
  records.shown = next.view.text;
  records.exact = next.view.exact;
  records.complete = next.complete;
  ui.records.readOnly = !next.view.exact || !next.complete;
  if (undoably) replaceUndoably(ui.records, next.view.text);
  else ui.records.value = next.view.text;
  ui.recordsNote.textContent = next.view.why ?? (next.complete ? '' : 'the first and last records: read-only');
  renderTable();
}

ui.conflictReplace.addEventListener('click', () => {
  if (pendingRecords) acceptRecords(pendingRecords, true);
  ui.recordsNote.textContent ||= 'your edit was replaced: Ctrl+Z in the records brings it back';
  runJunflatOnRecords();
});
ui.conflictKeep.addEventListener('click', () => {
  pendingRecords = null;
  ui.conflict.hidden = true;
});

// --- the table view -------------------------------------------------------------

function visibleSeparator(byte) {
  if (byte === 9) return '⇥';
  if (byte === 10) return '↵';
  if (byte === 13) return CR_MARK;
  if (byte < 32 || byte === 127) return `\\x${byte.toString(16).padStart(2, '0')}`;
  return String.fromCharCode(byte);
}

// Each record is path FS type FS value RS, and no value holds FS: the value
// is what follows the last FS, the type the letter before it.
function splitRecords(text, fieldByte, recordByte) {
  const fs = String.fromCharCode(fieldByte);
  const rs = String.fromCharCode(recordByte);
  const rows = [];
  let at = 0;
  while (at < text.length && rows.length < TABLE_ROWS) {
    let end = text.indexOf(rs, at);
    if (end < 0) end = text.length;
    const record = text.slice(at, end);
    at = end + 1;
    const valueAt = record.lastIndexOf(fs);
    if (valueAt >= 2 && record[valueAt - 2] === fs) {
      rows.push({ path: record.slice(0, valueAt - 2), type: record[valueAt - 1], value: record.slice(valueAt + 1) });
    } else {
      rows.push({ malformed: record });
    }
  }
  return { rows, more: at < text.length };
}

const TYPE_NAMES = { o: 'object', a: 'array', s: 'string', n: 'number', b: 'true or false', '?': 'null' };

function renderTable() {
  if (ui.recordsTable.hidden) return;
  const fieldByte = separatorByte(ui.F.value, 9);
  const recordByte = separatorByte(ui.R.value, 10);
  // Separators above 0x7F are bytes, not characters: the text's view of
  // them is not one character, and the table is not made.
  const text = ui.records.value.replaceAll(CR_MARK, '\r');
  const table = document.createElement('table');
  const fs = visibleSeparator(fieldByte);
  const rs = visibleSeparator(recordByte);
  table.innerHTML = `<thead><tr><th scope="col">path</th><th scope="col" class="sep" title="field separator">${fs}</th>` +
    `<th scope="col">type</th><th scope="col" class="sep" title="field separator">${fs}</th><th scope="col">value</th>` +
    `<th scope="col" class="sep" title="record separator">${rs}</th></tr></thead>`;
  const body = document.createElement('tbody');
  if (fieldByte > 127 || recordByte > 127) {
    ui.recordsTable.textContent = 'The table view takes separators from 0x00 to 0x7F.';
    return;
  }
  const { rows, more } = splitRecords(text, fieldByte, recordByte);
  for (const row of rows) {
    const line = body.insertRow();
    if (row.malformed !== undefined) {
      const cell = line.insertCell();
      cell.colSpan = 6;
      cell.className = 'malformed';
      cell.textContent = `not a record: ${row.malformed}`;
      continue;
    }
    const cells = [
      [row.path === '' ? '(top)' : row.path, row.path === '' ? 'empty' : 'path'],
      [fs, 'sep'], [row.type, 'type'], [fs, 'sep'],
      [row.value === '' ? '(empty)' : row.value.replaceAll('\r', CR_MARK), row.value === '' ? 'empty' : 'value'],
      [rs, 'sep'],
    ];
    for (const [content, kind] of cells) {
      const cell = line.insertCell();
      cell.textContent = content;
      cell.className = kind;
      if (kind === 'type') cell.title = TYPE_NAMES[content] ?? 'unknown type';
    }
  }
  table.append(body);
  ui.recordsTable.replaceChildren(table);
  if (more) ui.recordsTable.append(Object.assign(document.createElement('p'), { textContent: `the first ${count(TABLE_ROWS)} records` }));
}

ui.recordsView.addEventListener('click', () => {
  const table = ui.recordsTable.hidden;
  ui.recordsTable.hidden = !table;
  ui.records.hidden = table;
  ui.recordsView.setAttribute('aria-pressed', String(table));
  ui.recordsView.textContent = table ? 'Text' : 'Table';
  renderTable();
});

// --- the editor: document -> records -> JSON --------------------------------

let latestJflat = 0;
let latestJunflat = 0;

// The record's path: what comes before its type letter.
function lastRecordPath(text, recordByte, fieldByte) {
  const rs = String.fromCharCode(recordByte);
  const fs = String.fromCharCode(fieldByte);
  const end = text.endsWith(rs) ? text.length - 1 : text.length;
  const start = text.lastIndexOf(rs, end - 1) + 1;
  const record = text.slice(start, end);
  const valueAt = record.lastIndexOf(fs);
  return valueAt >= 2 ? record.slice(0, valueAt - 2) : null;
}

// Where a document fails: the program's message as it wrote it, and the
// path of the last value read whole, which the failure follows.
function showWhere(result) {
  if (result.status === 0 || result.status === 3) {
    records.failed = null;
    ui.documentWhere.hidden = true;
    return;
  }
  const text = new TextDecoder().decode(result.bytes ?? new Uint8Array(0));
  const path = result.records ? lastRecordPath(text, separatorByte(ui.R.value, 10), separatorByte(ui.F.value, 9)) : null;
  records.failed = { message: result.stderr.trim(), count: result.records ?? 0, path };
  const place = result.records === 0 || path === null
    ? 'before its first value is complete'
    : `after the value at ${path === '' ? 'the top (empty path)' : path} (the last of ${count(result.records)} records)`;
  ui.documentWhere.textContent = `jflat: ${result.stderr.trim() || `exit status ${result.status}`} — the document fails ${place}`;
  ui.documentWhere.hidden = false;
}

async function runJflatOnDocument() {
  const ticket = ++latestJflat;
  const args = jflatArgs();
  ui.documentStatus.textContent = `${count(new TextEncoder().encode(ui.document.value).length)} bytes`;
  try {
    const result = await editorRunner.run({ program: 'jflat', args, text: ui.document.value });
    // A file opened meanwhile has the panes now.
    if (ticket !== latestJflat || openRun) return;
    markLoaded();
    const extra = result.records === null ? '' : `${count(result.records)} records`;
    showOutcome(result, 'jflat', args, ui.jflatStatus, ui.jflatErrors, extra);
    ui.documentStatus.textContent = `${count(new TextEncoder().encode(ui.document.value).length)} bytes · ` +
      `jflat: exit status ${result.status}`;
    ui.documentStatus.classList.toggle('failed', result.status !== 0);
    showWhere(result);
    if (offerRecords(result) && records.complete) runJunflatOnRecords();
  } catch (failure) {
    if (ticket === latestJflat && !openRun) {
      showRunFailure(ui.jflatStatus, ui.jflatErrors, failure);
      ui.loading.textContent = `The programs cannot run: ${failure.message}`;
      ui.loading.hidden = false;
    }
  }
}

async function runJunflatOnRecords() {
  const ticket = ++latestJunflat;
  const args = junflatArgs();
  const fromFailure = records.failed && !recordsEdited() ? records.failed : null;
  try {
    const result = await editorRunner.run({ program: 'junflat', args, bytes: recordsBytesForJunflat() });
    if (ticket !== latestJunflat || openRun) return;
    showOutcome(result, 'junflat', args, ui.junflatStatus, ui.junflatErrors,
                result.complete ? '' : `${megabytes(result.outputBytes)}, first and last shown`);
    ui.json.value = endsText(result);
    showFailedLine(result);
    ui.json.classList.toggle('partial', Boolean(fromFailure));
    ui.jsonNote.hidden = !fromFailure;
    ui.jsonNote.textContent = fromFailure
      ? `Made from the ${count(fromFailure.count)} records jflat wrote before it failed, not from the whole document (jflat: ${fromFailure.message})`
      : '';
  } catch (failure) {
    if (ticket === latestJunflat && !openRun) showRunFailure(ui.junflatStatus, ui.junflatErrors, failure);
  }
}

// junflat names the line of the record it refuses: a button selects that
// line in the records pane.
let failedLine = 0;
function showFailedLine(result) {
  const line = result.status === 0 ? null : /\bline (\d+):/.exec(result.stderr);
  failedLine = line ? Number(line[1]) : 0;
  ui.junflatLine.hidden = !failedLine;
  ui.junflatLine.textContent = `Show line ${failedLine} in the records`;
}
function selectLine(box, number) {
  const lines = box.value.split('\n');
  const start = lines.slice(0, number - 1).reduce((sum, line) => sum + line.length + 1, 0);
  const end = start + (lines[number - 1]?.length ?? 0);
  if (!ui.recordsTable.hidden) ui.recordsView.click();
  box.focus();
  box.setSelectionRange(start, end);
}

function afterTyping(action) {
  let timer = null;
  return () => {
    clearTimeout(timer);
    timer = setTimeout(action, TYPING_PAUSE_MS);
  };
}

function markLoaded() {
  if (ui.loading.dataset.done) return;
  ui.loading.dataset.done = 'yes';
  ui.loading.textContent = '';
  ui.loading.hidden = true;
  document.body.classList.remove('loading-programs');
}

// --- text panes: Tab types a TAB, Esc then Tab moves on, CR kept -------------

for (const box of [ui.document, ui.records]) {
  let leaving = false;
  box.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') {
      leaving = true;
      return;
    }
    if (event.key === 'Tab' && !leaving && !event.ctrlKey && !event.altKey && !event.metaKey && !event.shiftKey && !box.readOnly) {
      event.preventDefault();
      insertAtCursor(box, '\t');
    }
    leaving = false;
  });
  box.addEventListener('blur', () => { leaving = false; });
}

// Text pasted into the records keeps its CR bytes (as CR_MARK).
ui.records.addEventListener('paste', (event) => {
  const text = event.clipboardData?.getData('text/plain');
  if (!text || !text.includes('\r') || ui.records.readOnly) return;
  event.preventDefault();
  insertAtCursor(ui.records, text.replaceAll('\r', CR_MARK));
});

// --- a file: streamed through jflat in a worker of its own -------------------

// One run of jflat on a file: a worker of its own, and two files of the
// page's private file system: the whole output, for download, and the
// signal the page writes to on Stop (runner.js looks at it between the
// program's reads, so that the run ends at once, its output file closed).
// Both are removed when the run is replaced or left.
const STOP_WAIT_MS = 3000;

class FileRun {
  constructor(file, args, programs, show) {
    this.file = file;
    this.args = args;
    this.show = show;
    const name = `${PRIVATE_FILE_PREFIX}${Date.now()}-${Math.random().toString(36).slice(2)}`;
    this.privateName = `${name}.records`;
    this.signalName = `${name}.stop`;
    this.parts = [];
    this.ended = false;
    this.stopping = false;
    this.started = performance.now();
    this.whenStopped = new Promise((resolve) => { this.stoppedWith = resolve; });
    this.worker = startWorker(programs);
    if (!this.worker) {
      this.ended = true;
      show.failed(new Error('files are streamed by a worker, which this browser starts only for a page it was sent: serve the page (python3 -m http.server) and open it there'));
      return;
    }
    this.worker.onmessage = ({ data }) => this.answer(data);
    this.worker.onerror = (event) => {
      event.preventDefault();
      this.end();
      show.failed(new Error(`the worker failed (${event.message || 'no reason given'})`));
    };
    this.start();
  }

  async start() {
    let stopSignal = null;
    const folder = await privateFolder();
    try {
      this.signal = await folder.getFileHandle(this.signalName, { create: true });
      // One byte: a read of nothing would look at nothing.
      const writer = await this.signal.createWritable();
      await writer.write(new Uint8Array([0]));
      await writer.close();
      stopSignal = await this.signal.getFile();
    } catch (none) {
      // No private file system: Stop ends the worker, which takes longer.
    }
    if (this.ended) return;
    this.worker.postMessage({ id: 1, job: { program: 'jflat', args: this.args, file: this.file, ends: true,
                                            download: this.privateName, stopSignal } });
  }

  answer({ result, progress, failure }) {
    if (result?.stopped) {
      this.stoppedWith(result);
      return;
    }
    if (this.ended || this.stopping) return;
    if (progress?.part) {
      this.parts.push(progress.part);
      this.show.storage('memory');
    } else if (progress) {
      this.show.progress(progress);
    } else if (failure) {
      this.end();
      this.show.failed(new Error(failure));
    } else if (result) {
      this.end();
      this.show.storage(result.downloadKept);
      this.show.done(result);
    }
  }

  end() {
    this.ended = true;
    this.worker?.terminate();
  }

  // Asks the run to stop and waits until it has (or the wait is over);
  // returns the run's answer, or null.
  async halt() {
    if (this.ended) return null;
    this.stopping = true;
    try {
      const writer = await this.signal.createWritable();
      await writer.write(new Uint8Array([1, 1]));
      await writer.close();
    } catch (noSignal) {
      this.end();
      return null;
    }
    const answer = await Promise.race([this.whenStopped, new Promise((wake) => setTimeout(() => wake(null), STOP_WAIT_MS))]);
    this.end();
    return answer;
  }

  // Stops the run at once; returns what it wrote so far (a File or a Blob),
  // or null.
  async stop() {
    if (this.ended) return null;
    const answer = await this.halt();
    if (answer?.download) return answer.download;
    if (this.parts.length) return new Blob(this.parts, { type: 'application/octet-stream' });
    return privateFileSoFar(this.privateName);
  }

  // The run is replaced or left: stopped, and its private files removed.
  async discard() {
    await this.halt();
    this.end();
    this.parts = [];
    await removePrivateFile(this.privateName);
    await removePrivateFile(this.signalName);
  }
}

let openFile = null;
let openRun = null;
let editorRecords = null;
let downloadUrl = null;

function offerDownload(blob, label) {
  if (downloadUrl) URL.revokeObjectURL(downloadUrl);
  downloadUrl = null;
  ui.download.hidden = true;
  if (!blob || blob.size === 0) return;
  downloadUrl = URL.createObjectURL(blob);
  ui.download.href = downloadUrl;
  ui.download.download = openFile.name.replace(/\.json$/i, '') + '.records';
  ui.download.textContent = `${label} (${megabytes(blob.size)})`;
  ui.download.dataset.bytes = String(blob.size);
  ui.download.hidden = false;
}

async function runJflatOnFile() {
  if (!openFile) return;
  const previous = openRun;
  openRun = null;
  offerDownload(null);
  if (previous) previous.discard();
  const file = openFile;
  const args = jflatArgs();
  ui.fileStop.hidden = false;
  ui.fileProgress.value = 0;
  ui.fileStatus.classList.remove('failed');
  ui.fileStatus.textContent = `${commandLine('jflat', args)}: starting`;
  ui.fileStorage.textContent = '';
  for (const key of Object.keys(ui.fileStatus.dataset)) delete ui.fileStatus.dataset[key];
  acceptRecords({ bytes: new Uint8Array(0), view: { text: '', exact: false, why: 'the first records come as they are written' }, complete: false }, false);
  ui.json.value = '';
  ui.jsonNote.hidden = true;
  ui.documentWhere.hidden = true;
  ui.junflatStatus.textContent = 'junflat runs on records typed or pasted into the editor';
  ui.junflatStatus.classList.remove('failed');
  ui.junflatErrors.hidden = true;
  ui.jflatStatus.textContent = '';
  ui.jflatErrors.hidden = true;

  const programs = await programsReady;
  if (file !== openFile || openRun) return;
  let run = null;
  const current = () => run === openRun;
  const show = {
    progress(state) {
      if (!current()) return;
      const seconds = (performance.now() - run.started) / 1000;
      ui.fileProgress.value = state.inputRead / Math.max(1, file.size);
      ui.fileStatus.dataset.inputRead = String(state.inputRead);
      ui.fileStatus.textContent = `${commandLine('jflat', args)}: read ${megabytes(state.inputRead)} of ` +
        `${megabytes(file.size)} · ${count(state.records)} records so far · ${(state.inputRead / 1e6 / seconds).toFixed(0)} MB/s`;
      if (state.head !== undefined) {
        ui.records.value = state.head + (state.headFinal ? '\n… more records as they come …\n' : '');
        records.shown = ui.records.value;
        ui.records.dataset.firstRecords = 'shown';
      }
    },
    storage(kept) {
      if (!current()) return;
      ui.fileStorage.textContent = kept === 'memory'
        ? 'This browser gives the page no private file system: the records for download are kept in the browser\'s memory.'
        : kept === 'private file' ? 'The records for download are in a file of the page\'s private storage, removed when you leave this file.' : '';
      ui.fileStorage.dataset.kept = kept ?? '';
    },
    failed(failure) {
      if (!current()) return;
      ui.fileStop.hidden = true;
      showRunFailure(ui.fileStatus, ui.jflatErrors, failure);
    },
    done(result) {
      if (!current()) return;
      ui.fileStop.hidden = true;
      const seconds = (performance.now() - run.started) / 1000;
      ui.fileProgress.value = result.inputRead / Math.max(1, file.size);
      const extra = `${count(result.records ?? 0)} records, ${megabytes(result.outputBytes)}, ` +
        `from ${megabytes(result.inputRead)} in ${seconds.toFixed(1)} s · program memory ${megabytes(result.memoryBytes)}`;
      showOutcome(result, 'jflat', args, ui.fileStatus, ui.jflatErrors, extra);
      Object.assign(ui.fileStatus.dataset, { records: String(result.records), outputBytes: String(result.outputBytes),
                                             memory: String(result.memoryBytes) });
      acceptRecords({ bytes: new Uint8Array(0), view: { text: endsText(result), exact: false }, complete: false }, false);
      ui.recordsNote.textContent = result.complete ? '' : 'the first and last records: read-only';
      // Records written before a failure are offered too; no records, nothing.
      offerDownload(result.download, result.status === 0 ? 'Download all records' : 'Download the records before the failure');
    },
  };
  run = new FileRun(file, args, programs, show);
  openRun = run;
}

async function stopFile() {
  const run = openRun;
  if (!run || run.ended) return;
  ui.fileStop.hidden = true;
  ui.fileStatus.textContent += ' · stopped';
  ui.fileStatus.dataset.stopped = 'yes';
  const partial = await run.stop();
  if (run !== openRun) return;
  offerDownload(partial, 'Download the records written before Stop');
  ui.fileStatus.dataset.partial = String(partial?.size ?? 0);
}

function closeFile() {
  const run = openRun;
  openRun = null;
  openFile = null;
  offerDownload(null);
  run?.discard();
  ui.filePanel.hidden = true;
  ui.document.disabled = false;
  ui.records.readOnly = false;
  ui.recordsNote.textContent = '';
  if (editorRecords) {
    ui.records.value = editorRecords.value;
    records.shown = editorRecords.shown;
    records.bytes = editorRecords.bytes;
    editorRecords = null;
  } else {
    records.shown = ui.records.value;
  }
  runJflatOnDocument();
}

async function open(file) {
  if (file.size <= EDITOR_FILE_BYTES) {
    try {
      const text = new TextDecoder('utf-8', { fatal: true }).decode(await file.arrayBuffer());
      if (openFile) closeFile();
      setDocument(text);
      return;
    } catch (notText) {
      // Bytes that are not UTF-8 would change in the editor: streamed as they are.
    }
  }
  // The editor's records, an edit among them, wait for "Back to the editor".
  if (!openFile) editorRecords = { value: ui.records.value, shown: records.shown, bytes: records.bytes };
  openFile = file;
  ui.filePanel.hidden = false;
  ui.fileName.textContent = file.name;
  ui.fileSize.textContent = megabytes(file.size);
  ui.document.disabled = true;
  ui.documentStatus.textContent = `${file.name}: ${megabytes(file.size)}, streamed through jflat`;
  ui.documentStatus.classList.remove('failed');
  runJflatOnFile();
}

// The document pane's text replaced (an example, a file, a link): as one
// step that Ctrl+Z takes back.
function setDocument(text) {
  if (ui.document.value !== text) replaceUndoably(ui.document, text);
  runJflatOnDocument();
}

// --- examples, links, copying ----------------------------------------------------

for (const [index, example] of EXAMPLES.entries()) {
  ui.example.append(new Option(example.name, String(index)));
}
ui.example.addEventListener('change', () => {
  const example = EXAMPLES[Number(ui.example.value)];
  if (ui.example.value !== '' && example) {
    if (openFile) closeFile();
    setDocument(example.text);
  }
  ui.example.value = '';
});

function toBase64Url(bytes) {
  let binary = '';
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return btoa(binary).replaceAll('+', '-').replaceAll('/', '_').replace(/=+$/, '');
}
function fromBase64Url(text) {
  const binary = atob(text.replaceAll('-', '+').replaceAll('_', '/'));
  return Uint8Array.from(binary, (char) => char.charCodeAt(0));
}

// The fragment: o= the options' letters, F= and R= the separators, d= the
// document in base64url (UTF-8). A fragment is never sent to a server.
function linkFragment() {
  const documentBytes = new TextEncoder().encode(ui.document.value);
  if (documentBytes.length > LINK_DOCUMENT_BYTES) return { tooLarge: documentBytes.length };
  const parts = new URLSearchParams();
  const letters = ['n', 'r', 'l', 'c'].filter((letter) => ui[letter].checked).join('');
  if (letters) parts.set('o', letters);
  if (ui.F.value) parts.set('F', ui.F.value);
  if (ui.R.value) parts.set('R', ui.R.value);
  parts.set('d', toBase64Url(documentBytes));
  return { fragment: parts.toString() };
}

function readLinkFragment() {
  if (location.hash.length < 2) return false;
  try {
    const parts = new URLSearchParams(location.hash.slice(1));
    if (!parts.has('d')) return false;
    const text = new TextDecoder('utf-8', { fatal: true }).decode(fromBase64Url(parts.get('d')));
    const letters = parts.get('o') ?? '';
    for (const letter of ['n', 'r', 'l', 'c']) ui[letter].checked = letters.includes(letter);
    ui.F.value = parts.get('F') ?? '';
    ui.R.value = parts.get('R') ?? '';
    ui.document.value = text;
    return true;
  } catch (broken) {
    ui.shareStatus.textContent = 'the link\'s document could not be read: the example is shown';
    return false;
  }
}

async function copyText(text, button) {
  let copied = false;
  try {
    await navigator.clipboard.writeText(text);
    copied = true;
  } catch (refused) {
    const helper = Object.assign(document.createElement('textarea'), { value: text });
    document.body.append(helper);
    helper.select();
    copied = document.execCommand('copy');
    helper.remove();
  }
  const label = button.dataset.label ??= button.textContent;
  button.textContent = copied ? 'Copied' : 'Not copied';
  setTimeout(() => { button.textContent = label; }, 1500);
  return copied;
}

ui.share.addEventListener('click', async () => {
  const { fragment, tooLarge } = linkFragment();
  if (tooLarge) {
    ui.shareStatus.textContent = `Too large for a link: the document has ${count(tooLarge)} bytes, a link holds at most ${count(LINK_DOCUMENT_BYTES)}.`;
    ui.shareStatus.classList.add('failed');
    return;
  }
  ui.shareStatus.classList.remove('failed');
  history.replaceState(null, '', `#${fragment}`);
  const copied = await copyText(location.href, ui.share);
  ui.shareStatus.textContent = copied ? `Link copied (${count(location.href.length)} characters); it is also in the address bar.`
                                      : 'The link is in the address bar.';
});

// The records as jflat wrote them, or as edited; of a file, what is shown.
ui.copyRecords.addEventListener('click', () => copyText(
  openFile || !records.complete ? ui.records.value
    : recordsEdited() ? ui.records.value.replaceAll(CR_MARK, '\r') : new TextDecoder().decode(records.bytes),
  ui.copyRecords));
ui.copyJson.addEventListener('click', () => copyText(ui.json.value, ui.copyJson));

// --- the panes as tabs (narrow screens) ---------------------------------------

const tabs = [...document.querySelectorAll('[role="tab"]')];
function selectTab(tab) {
  for (const other of tabs) {
    const selected = other === tab;
    other.setAttribute('aria-selected', String(selected));
    other.tabIndex = selected ? 0 : -1;
    $(other.getAttribute('aria-controls')).classList.toggle('tab-shown', selected);
  }
}
for (const tab of tabs) {
  tab.addEventListener('click', () => selectTab(tab));
  tab.addEventListener('keydown', (event) => {
    const step = { ArrowRight: 1, ArrowLeft: -1 }[event.key];
    if (!step) return;
    const next = tabs[(tabs.indexOf(tab) + step + tabs.length) % tabs.length];
    selectTab(next);
    next.focus();
  });
}
selectTab(tabs[0]);
// A phone's screen: the header's parts closed, the document first.
if (matchMedia('(max-width: 700px)').matches) {
  ui.about.open = false;
  ui.optionsBox.open = false;
  $('legend').open = false;
}

// --- wiring -------------------------------------------------------------------

function optionsChanged() {
  showCommandLine();
  if (openFile) runJflatOnFile();
  else runJflatOnDocument();
}
ui.document.addEventListener('input', afterTyping(runJflatOnDocument));
ui.records.addEventListener('input', afterTyping(() => {
  if (recordsEdited()) ui.recordsNote.textContent = 'edited: junflat runs on your records';
  renderTable();
  runJunflatOnRecords();
}));
for (const box of [ui.n, ui.r, ui.l]) box.addEventListener('change', optionsChanged);
for (const field of [ui.F, ui.R]) field.addEventListener('input', afterTyping(optionsChanged));
ui.c.addEventListener('change', () => { showCommandLine(); if (!openFile) runJunflatOnRecords(); });
ui.openFile.addEventListener('click', () => ui.fileInput.click());
ui.fileInput.addEventListener('change', () => { if (ui.fileInput.files[0]) open(ui.fileInput.files[0]); ui.fileInput.value = ''; });
ui.fileStop.addEventListener('click', stopFile);
ui.junflatLine.addEventListener('click', () => { if (failedLine) selectLine(ui.records, failedLine); });
// An edit of the records is not dropped by leaving the page without a word.
addEventListener('beforeunload', (event) => {
  if (!openFile && !ui.records.readOnly && recordsEdited()) event.preventDefault();
});
ui.fileClose.addEventListener('click', closeFile);
$('options').addEventListener('submit', (event) => event.preventDefault());
// A file left by closing the page: its private file goes as far as the
// browser lets a page do so then; what stays is cleared at the next visit.
addEventListener('pagehide', () => { openRun?.discard(); });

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

document.body.classList.add('loading-programs');
programsReady.catch((failure) => {
  ui.loading.textContent = `The programs cannot be loaded: ${failure.message}`;
});
if (!readLinkFragment()) ui.document.value = SAMPLE;
showCommandLine();
runJflatOnDocument();
removeStalePrivateFiles();
