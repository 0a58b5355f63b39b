// The playground page in a real browser: Chromium, headless, driven through
// its DevTools protocol, on the page served from 127.0.0.1. The page's
// records and JSON must be the native programs' bytes: for the sample
// document typed in, with options, after a record is edited (a TAB typed
// with Tab, a CR kept), for failures (message, status, and where the
// document fails), and for a large generated file dropped on the page,
// whose whole output (the download) is compared too, while the page's
// process and the browser's stay within a memory bound; a run stopped or
// replaced part-way ends at once and leaves nothing in the page's private
// file system. The page is walked by keyboard alone, its controls' names
// and borders checked, and it is tried at a phone's size too, where the
// second screenshot is taken.
//
// Settings (environment):
//   JFLAT_WEB_DIR         the built page (default build-wasm/web)
//   JFLAT_BUILD_DIR       the native jflat and junflat (default build)
//   GEN_CORPUS            the benchmark's document generator (default
//                         build-wasm-tools/gen_corpus)
//   PLAYGROUND_FILE_SIZE  the dropped file's size, in gen_corpus's terms
//                         (default 100M)
//   PLAYGROUND_GROWTH_MB  the most the page's process, or the browser's, may
//                         grow by while the file streams through, once the
//                         page's worker has started (default 120)
//   PLAYGROUND_SCREENSHOT where the screenshot goes (default
//                         build-wasm/playground.png); the phone's goes
//                         beside it, its name ending in -phone.png
//   CHROMIUM              the browser (default: chromium on PATH)
// Paths are from the top of the repository.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync, execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { createReadStream, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';

const root = resolve(fileURLToPath(import.meta.url), '../../..');
const fromRoot = (path) => resolve(root, path);
const webDir = fromRoot(process.env.JFLAT_WEB_DIR ?? 'build-wasm/web');
const nativeDir = fromRoot(process.env.JFLAT_BUILD_DIR ?? 'build');
const genCorpus = fromRoot(process.env.GEN_CORPUS ?? 'build-wasm-tools/gen_corpus');
const fileSize = process.env.PLAYGROUND_FILE_SIZE ?? '100M';
const growthLimit = Number(process.env.PLAYGROUND_GROWTH_MB ?? 120) * 1e6;
const screenshotPath = fromRoot(process.env.PLAYGROUND_SCREENSHOT ?? 'build-wasm/playground.png');
const phoneScreenshotPath = screenshotPath.replace(/(\.png)?$/, '-phone.png');
const sample = readFileSync(fromRoot('examples/sample.json'), 'utf8');

// --- the native programs ---------------------------------------------------

function native(program, args, input) {
  const run = spawnSync(join(nativeDir, program), args, { input, argv0: program });
  return { stdout: run.stdout.toString('utf8'), stderr: run.stderr.toString('utf8'), status: run.status };
}

// Size, record count and SHA-256 of the native jflat's output on a file,
// streamed, with its first and last ENDS bytes (more than the page shows).
const ENDS = 1 << 20;
function nativeOnFile(path, args) {
  return new Promise((done, failed) => {
    const child = spawn(join(nativeDir, 'jflat'), args, { stdio: ['pipe', 'pipe', 'inherit'] });
    createReadStream(path).pipe(child.stdin);
    const hash = createHash('sha256');
    let bytes = 0;
    let records = 0;
    let head = Buffer.alloc(0);
    let tail = Buffer.alloc(0);
    child.stdout.on('data', (chunk) => {
      hash.update(chunk);
      bytes += chunk.length;
      for (let at = chunk.indexOf(10); at >= 0; at = chunk.indexOf(10, at + 1)) records++;
      if (head.length < ENDS) head = Buffer.concat([head, chunk]).subarray(0, ENDS);
      tail = Buffer.concat([tail, chunk]);
      if (tail.length > ENDS) tail = tail.subarray(tail.length - ENDS);
    });
    child.on('error', failed);
    child.on('close', (status) => done({ status, bytes, records, sha256: hash.digest('hex'), head, tail }));
  });
}

function sha256OfFile(path) {
  return new Promise((done, failed) => {
    const hash = createHash('sha256');
    createReadStream(path).on('data', (chunk) => hash.update(chunk)).on('error', failed)
      .on('end', () => done(hash.digest('hex')));
  });
}

// --- the page, served and in the browser -------------------------------------

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm' };

function serve(directory) {
  const server = createServer((request, response) => {
    const path = normalize(join(directory, decodeURIComponent(new URL(request.url, 'http://x').pathname)));
    const file = path.endsWith('/') ? join(path, 'index.html') : path;
    if (!file.startsWith(directory)) return response.writeHead(403).end();
    try {
      const body = readFileSync(file);
      response.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' }).end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  return new Promise((done) => server.listen(0, '127.0.0.1', () => done(server)));
}

function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  return execFileSync('sh', ['-c', 'command -v chromium || command -v chromium-browser'], { encoding: 'utf8' }).trim();
}

// The browser started with profile, and the processes it started (Linux):
// [{ pid, type }], type "browser" or what its --type= says ("renderer":
// the page's main thread and its workers all run there).
function browserProcesses(profile) {
  const processes = new Map();
  for (const pid of readdirSync('/proc')) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      const command = readFileSync(`/proc/${pid}/cmdline`, 'utf8');
      // The parent's pid is the field after the name, which ends with ")".
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const parent = stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1];
      processes.set(pid, { pid, parent, command });
    } catch {
      // Gone meanwhile.
    }
  }
  const ours = [];
  const browser = [...processes.values()].find(({ command }) =>
    command.includes(`--user-data-dir=${profile}`) && !command.includes('--type='));
  if (!browser) return ours;
  const isOurs = (process) => {
    for (let at = process; at; at = processes.get(at.parent)) if (at === browser) return true;
    return false;
  };
  for (const process of processes.values()) {
    if (!isOurs(process)) continue;
    ours.push({ pid: process.pid, type: /--type=([a-z-]+)/.exec(process.command)?.[1] ?? 'browser' });
  }
  return ours;
}

// Starts the peaks that memoryOf() reads afresh (Linux resets a process's
// VmHWM when 5 is written to its clear_refs); where it cannot, the peaks
// are those since the start, and only the samples taken count.
function resetPeaks(profile) {
  let reset = true;
  for (const { pid } of browserProcesses(profile)) {
    try { writeFileSync(`/proc/${pid}/clear_refs`, '5'); } catch { reset = false; }
  }
  return reset;
}

// Resident memory now and at its peak, in bytes, of the browser process
// and of its largest renderer.
function memoryOf(profile) {
  const memory = { browser: { current: 0, peak: 0 }, renderer: { current: 0, peak: 0 } };
  for (const { pid, type } of browserProcesses(profile)) {
    if (!(type in memory)) continue;
    let status;
    try { status = readFileSync(`/proc/${pid}/status`, 'utf8'); } catch { continue; }
    const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(status)?.[1] ?? 0) * 1024;
    memory[type].current = Math.max(memory[type].current, field('VmRSS'));
    memory[type].peak = Math.max(memory[type].peak, field('VmHWM'));
  }
  return memory;
}

async function waitFor(description, check, timeoutMs = 15000) {
  const until = Date.now() + timeoutMs;
  let last;
  for (;;) {
    last = await check();
    if (last.ok) return last;
    if (Date.now() > until) assert.fail(`${description}: ${last.why ?? JSON.stringify(last)}`);
    await new Promise((wake) => setTimeout(wake, 50));
  }
}

// The page shows text equal to expected (after the last run has finished).
function shows(page, selector, expected, description) {
  return waitFor(description, async () => {
    const value = await page.inputValue(selector);
    return { ok: value === expected, why: `${JSON.stringify(value.slice(0, 300))} is not ${JSON.stringify(expected.slice(0, 300))}` };
  });
}

// The page asks before jflat's records replace an edit: taken here.
async function useJflatRecords(page) {
  await page.locator('#records-conflict').waitFor({ state: 'visible', timeout: 15000 });
  await page.click('#records-replace');
}

async function statusOf(page, selector) {
  return page.$eval(selector, (element) => ({ status: element.dataset.status, text: element.textContent }));
}

async function errorsOf(page, selector) {
  return page.$eval(selector, (element) => (element.hidden ? '' : element.textContent));
}

// The names in the page's private file system (the origin's folder), and
// the total size of its files.
function privateFiles(page) {
  return page.evaluate(async () => {
    const names = [];
    for await (const name of (await navigator.storage.getDirectory()).keys()) names.push(name);
    return names;
  });
}
function privateBytes(page) {
  return page.evaluate(async () => {
    let bytes = 0;
    for await (const handle of (await navigator.storage.getDirectory()).values()) bytes += (await handle.getFile()).size;
    return bytes;
  });
}

// The contrast ratio of two CSS colours "rgb(r, g, b)", as WCAG defines it.
function contrast(first, second) {
  const luminance = (color) => {
    const [r, g, b] = color.match(/[\d.]+/g).slice(0, 3).map((part) => {
      const c = Number(part) / 255;
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const [light, dark] = [luminance(first), luminance(second)].sort((a, b) => b - a);
  return (light + 0.05) / (dark + 0.05);
}

// --- the test -------------------------------------------------------------------

test('the playground page runs the real programs', { timeout: 600000 }, async (t) => {
  const server = await serve(webDir);
  const url = `http://127.0.0.1:${server.address().port}/`;
  const work = mkdtempSync(join(tmpdir(), 'playground-'));
  // A profile on the disk, as a person's is: the page writes a large
  // file's records to its private file system, which a profile kept in
  // memory would keep in memory.
  const profile = join(work, 'profile');
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath(),
    // No connections to the outside: none are needed, and a closed network
    // refuses them.
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync', '--enable-precise-memory-info'],
    viewport: { width: 1280, height: 760 },
    acceptDownloads: true,
  });
  t.after(async () => {
    await context.close();
    server.close();
    rmSync(work, { recursive: true, force: true });
  });
  assert.ok(browserProcesses(profile).some(({ type }) => type === 'browser'), 'the browser process is found');
  const page = context.pages()[0] ?? await context.newPage();
  const pageErrors = [];
  page.on('pageerror', (error) => pageErrors.push(String(error)));
  // Every console error counts (a missing favicon is one).
  page.on('console', (message) => { if (message.type() === 'error') pageErrors.push(message.text()); });
  const requested = [];
  page.on('request', (request) => requested.push(new URL(request.url()).pathname));
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: url });

  await t.test('the programs load as .wasm files, with a word while they do', async () => {
    // The programs held back: the page says it is loading, and runs nothing.
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    await page.route('**/*.wasm', async (route) => { await held; await route.continue(); });
    await page.goto(url);
    await waitFor('the loading state', async () => {
      const loading = await page.$eval('#loading', (element) => ({ hidden: element.hidden, text: element.textContent }));
      return { ok: !loading.hidden && /Loading/.test(loading.text), why: JSON.stringify(loading) };
    });
    assert.equal(await page.inputValue('#records'), '', 'no records before the programs are there');
    release();
    await shows(page, '#records', native('jflat', [], await page.inputValue('#document')).stdout, 'records once loaded');
    assert.equal(await page.$eval('#loading', (element) => element.hidden), true, 'the loading word goes');
    await page.unroute('**/*.wasm');
    assert.ok(requested.includes('/jflat.wasm') && requested.includes('/junflat.wasm'), `requests: ${requested}`);
    assert.ok(!requested.includes('/programs.js'), 'a served page fetches the programs, not their code as text');
    // Built without their debug and name sections.
    for (const program of ['jflat', 'junflat']) {
      const module = new WebAssembly.Module(readFileSync(join(webDir, `${program}.wasm`)));
      const sections = ['name', '.debug_info', '.debug_line'].filter((name) => WebAssembly.Module.customSections(module, name).length);
      assert.deepEqual(sections, [], `${program}.wasm's custom sections`);
    }
  });

  await t.test('the sample document, typed', async () => {
    await page.fill('#document', '');
    await page.locator('#document').pressSequentially(sample);
    const records = native('jflat', [], sample);
    await shows(page, '#records', records.stdout, 'records of the typed sample');
    assert.equal((await statusOf(page, '#jflat-status')).status, '0');
    await shows(page, '#json', native('junflat', [], records.stdout).stdout, "junflat's JSON of the sample's records");
  });

  await t.test('options: -n, -F and -R, and junflat -c', async () => {
    await page.check('#opt-n');
    await page.fill('#opt-F', ',');
    await page.fill('#opt-R', ';');
    await page.check('#opt-c');
    const records = native('jflat', ['-n', '-F', ',', '-R', ';'], sample);
    await shows(page, '#records', records.stdout, 'records under -n -F , -R ;');
    await shows(page, '#json', native('junflat', ['-c', '-F', ',', '-R', ';'], records.stdout).stdout,
                'junflat -c -F , -R ; of them');
    await page.fill('#opt-F', '');
    await page.fill('#opt-R', '');
    await shows(page, '#records', native('jflat', ['-n'], sample).stdout, 'records under -n');
  });

  await t.test('an edited record changes the JSON', async () => {
    const edited = native('jflat', ['-n'], sample).stdout.replace('.size.bytes\tn\t1024\n', '.size.bytes\tn\t2048\n')
      .replace('.tags[1]\ts\ttsv\n', '.tags[1]\ts\tcsv\n.tags[2]\ts\tdsv\n');
    const record = page.locator('#records');
    await record.click();
    // The record's value, as a person would change it: select it, type another.
    await page.evaluate(() => {
      const box = document.getElementById('records');
      const at = box.value.indexOf('1024');
      box.setSelectionRange(at, at + 4);
    });
    await page.keyboard.type('2048');
    await page.evaluate(() => {
      const box = document.getElementById('records');
      const at = box.value.indexOf('tsv');
      box.setSelectionRange(at, at + 3);
    });
    await page.keyboard.type('csv\n.tags[2]\ts\tdsv');
    await shows(page, '#records', edited, 'the edited records');
    const expected = native('junflat', ['-c'], edited);
    assert.match(expected.stdout, /"bytes":2048/);
    await shows(page, '#json', expected.stdout, "junflat's JSON of the edited records");
    await page.uncheck('#opt-c');
    await shows(page, '#json', native('junflat', [], edited).stdout, 'the same, indented');
    // The records as a table in the screenshot, the separators shown.
    await page.click('#records-view');
    await page.screenshot({ path: screenshotPath });
    await page.click('#records-view');
  });

  await t.test('an edit is never dropped without asking, and Ctrl+Z brings it back', async () => {
    const edited = await page.inputValue('#records');
    const plain = native('jflat', ['-n'], sample).stdout;
    assert.notEqual(edited, plain);
    const withoutIndices = native('jflat', [], sample).stdout;
    // An option that changes jflat's records: the edit stays, and the page asks.
    await page.uncheck('#opt-n');
    await page.locator('#records-conflict').waitFor({ state: 'visible' });
    assert.equal(await page.inputValue('#records'), edited, 'the edit while the page asks');
    await page.click('#records-keep');
    assert.equal(await page.inputValue('#records'), edited, 'the edit kept');
    // One that gives the records the edit was made of again: nothing to ask.
    await page.check('#opt-r');
    await page.check('#opt-n');
    await waitFor('jflat -nr run', async () => ({ ok: /^jflat -nr:/.test(await page.textContent('#jflat-status')), why: await page.textContent('#jflat-status') }));
    assert.equal(await page.isVisible('#records-conflict'), false, 'records as they were: nothing asked');
    assert.equal(await page.inputValue('#records'), edited, 'and the edit kept');
    await page.uncheck('#opt-r');
    await page.uncheck('#opt-n');
    await useJflatRecords(page);
    await shows(page, '#records', withoutIndices, "jflat's records, once chosen");
    await shows(page, '#json', native('junflat', [], withoutIndices).stdout, 'their JSON');
    await page.focus('#records');
    await page.keyboard.press('Control+z');
    await shows(page, '#records', edited, 'the edit back after Ctrl+Z');
    await shows(page, '#json', native('junflat', [], edited).stdout, "the edit's JSON again");
    await page.fill('#records', withoutIndices);
    await page.check('#opt-n');
    await shows(page, '#records', plain, 'the records with -n again');
  });

  await t.test('Tab types a TAB, Esc then Tab moves on, and a CR is kept', async () => {
    await page.uncheck('#opt-n');
    await page.check('#opt-r');
    const documentText = '{"cr":"x\\ry"}';
    await page.fill('#document', documentText);
    const records = native('jflat', ['-r'], documentText);
    assert.match(records.stdout, /x\ry/);
    await shows(page, '#records', records.stdout.replaceAll('\r', '\u240D'), 'the CR shown as a mark');
    await shows(page, '#json', native('junflat', [], records.stdout).stdout, 'the CR back in the JSON');
    assert.equal((await statusOf(page, '#junflat-status')).status, '0');
    // A record typed with the default separators.
    await page.focus('#records');
    await page.keyboard.press('Control+End');
    for (const key of ['.', 't', 'Tab', 's', 'Tab', 'y', 'e', 's']) await page.keyboard.press(key);
    const typed = `${records.stdout}.t\ts\tyes`;
    await shows(page, '#records', typed.replaceAll('\r', '\u240D'), 'TABs typed with Tab');
    await shows(page, '#json', native('junflat', [], typed).stdout, "the typed record's JSON, the CR kept");
    await page.keyboard.press('Escape');
    await page.keyboard.press('Tab');
    assert.notEqual(await page.evaluate(() => document.activeElement.id), 'records', 'Esc, then Tab, moves on');
    assert.equal(await page.inputValue('#records'), typed.replaceAll('\r', '\u240D'), 'and types nothing');
    await page.fill('#records', records.stdout.replaceAll('\r', '\u240D'));
    await page.uncheck('#opt-r');
    await page.check('#opt-n');
  });

  await t.test('failures show the program\'s message and status, and where', async () => {
    const cases = [
      { what: 'junflat on a bad record', records: '\to\t\n.a\tn\t1\n.b\tn\tx\n', program: 'junflat', args: ['-c'], line: '.b\tn\tx' },
      { what: 'jflat on invalid JSON', document: '{"a":[1,2}', program: 'jflat', args: ['-n'], where: '.a[1]' },
      { what: 'a document cut short', document: '{"name":"x","list":[1,2,', program: 'jflat', args: ['-n'], where: '.list[1]' },
      { what: 'a document that fails at once', document: '}', program: 'jflat', args: ['-n'], where: 'before its first value' },
      { what: 'a bad separator', document: sample, separator: '256', program: 'jflat', args: ['-n', '-F', '256'] },
    ];
    await page.check('#opt-c');
    let recordsEdited = false;
    for (const failure of cases) {
      const input = failure.records ?? failure.document;
      if (failure.document !== undefined) {
        await page.fill('#document', failure.document);
        if (recordsEdited) await useJflatRecords(page);
        recordsEdited = false;
      }
      if (failure.separator) await page.fill('#opt-F', failure.separator);
      if (failure.records !== undefined) {
        await page.fill('#records', failure.records);
        recordsEdited = true;
      }
      const expected = native(failure.program, failure.args, input);
      assert.notEqual(expected.status, 0, failure.what);
      const statusSelector = `#${failure.program}-status`;
      await waitFor(failure.what, async () => {
        const { status } = await statusOf(page, statusSelector);
        const errors = await errorsOf(page, `#${failure.program}-errors`);
        return { ok: status === String(expected.status) && errors === expected.stderr,
                 why: `status ${status}, messages ${JSON.stringify(errors)}; native: ${expected.status}, ${JSON.stringify(expected.stderr)}` };
      });
      if (failure.program === 'jflat') await shows(page, '#records', expected.stdout, `${failure.what}: the records before`);
      if (failure.line) {
        // The line junflat names, selected in the records.
        await page.click('#junflat-line');
        const selected = await page.evaluate(() => {
          const box = document.getElementById('records');
          return { focused: document.activeElement === box, text: box.value.slice(box.selectionStart, box.selectionEnd) };
        });
        assert.deepEqual(selected, { focused: true, text: failure.line }, `${failure.what}: the line shown`);
      }
      if (failure.where) {
        // Beside the document: the message as jflat wrote it, and the last
        // value read whole; the JSON pane says it is made from a part.
        const where = await page.textContent('#document-where');
        assert.ok(where.includes(expected.stderr.trim()) && where.includes(failure.where), `${failure.what}: ${where}`);
        await waitFor(`${failure.what}: the JSON marked`, async () => {
          const note = await page.$eval('#json-note', (element) => (element.hidden ? '' : element.textContent));
          return { ok: note.includes('before it failed') && note.includes(expected.stderr.trim()), why: note };
        });
      }
    }
    await page.fill('#opt-F', '');
    await page.fill('#document', sample);
    await shows(page, '#records', native('jflat', ['-n'], sample).stdout, 'the sample again');
    assert.equal(await page.$eval('#document-where', (element) => element.hidden), true, 'no failure, no place');
    assert.equal(await page.$eval('#json-note', (element) => element.hidden), true, 'the JSON is whole again');
    assert.equal(await page.isVisible('#junflat-line'), false, 'no line to show once junflat succeeds');
    assert.equal(await page.isVisible('#download'), false, 'no download without a file');
    await page.uncheck('#opt-c');
  });

  await t.test('the table view shows path, type and value, and the separators', async () => {
    const rowsOf = () => page.$$eval('#records-table tbody tr', (rows) => rows.map((row) => [...row.cells].map((cell) => cell.textContent)));
    const expectedRows = (text, fs, rs, shownFs, shownRs) => text.split(rs).filter(Boolean).map((record) => {
      const fields = record.split(fs);
      const value = fields.pop();
      const type = fields.pop();
      const path = fields.join(fs);
      return [path || '(top)', shownFs, type, shownFs, value || '(empty)', shownRs];
    });
    await page.click('#records-view');
    assert.equal(await page.isVisible('#records-table'), true);
    await waitFor('the table of the sample', async () => {
      const rows = await rowsOf();
      const expected = expectedRows(native('jflat', ['-n'], sample).stdout, '\t', '\n', '⇥', '↵');
      return { ok: JSON.stringify(rows) === JSON.stringify(expected), why: `${JSON.stringify(rows)} is not ${JSON.stringify(expected)}` };
    });
    await page.fill('#opt-F', '.');
    await waitFor('the table under -F .', async () => {
      const rows = await rowsOf();
      const expected = expectedRows(native('jflat', ['-n', '-F', '.'], sample).stdout, '.', '\n', '.', '↵');
      return { ok: JSON.stringify(rows) === JSON.stringify(expected), why: `${JSON.stringify(rows)} is not ${JSON.stringify(expected)}` };
    });
    await page.fill('#opt-F', '');
    const legend = await page.textContent('#legend');
    for (const word of ['o object', 'a array', 's string', 'n number', 'b true or false', '? null', '.name', '[]']) {
      assert.ok(legend.includes(word), `the legend explains ${word}`);
    }
    for (const option of ['n', 'r', 'F', 'R', 'l', 'c']) {
      assert.ok((await page.textContent(`#hint-${option}`)).length > 5, `a line under -${option}`);
    }
    await page.click('#records-view');
    assert.equal(await page.isVisible('#records'), true);
  });

  await t.test('-l goes to both programs', async () => {
    const lines = '{"a":1}\n[true,null]\n';
    await page.fill('#document', lines);
    await page.check('#opt-l');
    const records = native('jflat', ['-nl'], lines);
    const json = native('junflat', ['-l'], records.stdout);
    assert.match(await page.textContent('#command-line'), /^jflat -nl \| junflat -l$/);
    await waitFor('jflat -nl', async () => {
      const { status } = await statusOf(page, '#jflat-status');
      const value = await page.inputValue('#records');
      return { ok: status === String(records.status) && value === records.stdout && await errorsOf(page, '#jflat-errors') === records.stderr,
               why: `${status} ${JSON.stringify(value)}` };
    });
    if (records.status === 0) {
      await shows(page, '#json', json.stdout, 'junflat -l');
      // A bad line: jflat's message names it, and the page shows it beside the document.
      const badLine = '{"a":1}\n[true,\n';
      const failed = native('jflat', ['-nl'], badLine);
      assert.equal(failed.status, 1);
      await page.fill('#document', badLine);
      await shows(page, '#records', failed.stdout, 'the records before the bad line');
      await waitFor('the bad line shown', async () => {
        const where = await page.$eval('#document-where', (element) => (element.hidden ? '' : element.textContent));
        return { ok: where.includes(failed.stderr.trim()) && where.includes('[1][0]'), why: where };
      });
    }
    await page.uncheck('#opt-l');
    await page.fill('#document', sample);
    await shows(page, '#records', native('jflat', ['-n'], sample).stdout, 'the sample again');
  });

  await t.test('examples, a link that holds the document, copy buttons', async () => {
    const choices = await page.$$eval('#example option', (options) => options.map((option) => option.value).filter(Boolean));
    assert.ok(choices.length >= 3, 'a few examples');
    await page.selectOption('#example', choices[1]);
    const example = await page.inputValue('#document');
    assert.notEqual(example, sample);
    await shows(page, '#records', native('jflat', ['-n'], example).stdout, "the example's records");
    await page.click('#share');
    await waitFor('the link made', async () => ({ ok: (await page.evaluate(() => location.hash)).includes('d='), why: 'no fragment' }));
    const link = page.url();
    assert.ok(new URL(link).hash.length > 3 && new URL(link).search === '', 'the document is in the fragment only');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), link, 'the link copied');
    const other = await context.newPage();
    await other.goto(link);
    assert.equal(await other.inputValue('#document'), example, "the link's document");
    assert.equal(await other.isChecked('#opt-n'), true, "the link's options");
    await shows(other, '#records', native('jflat', ['-n'], example).stdout, "the link's records");
    await other.close();
    await page.fill('#document', `["${'x'.repeat(7000)}"]`);
    await page.click('#share');
    await waitFor('a word for a document too large', async () => {
      const text = await page.textContent('#share-status');
      return { ok: /Too large/.test(text), why: text };
    });
    await page.fill('#document', sample);
    await shows(page, '#records', native('jflat', ['-n'], sample).stdout, 'the sample again');
    await shows(page, '#json', native('junflat', [], native('jflat', ['-n'], sample).stdout).stdout, 'its JSON');
    await page.click('#copy-json');
    await waitFor('the JSON copied', async () => {
      const copied = await page.evaluate(() => navigator.clipboard.readText());
      return { ok: copied === await page.inputValue('#json'), why: copied };
    });
    await page.click('#copy-records');
    await waitFor('the records copied', async () => {
      const copied = await page.evaluate(() => navigator.clipboard.readText());
      return { ok: copied === native('jflat', ['-n'], sample).stdout, why: copied };
    });
    await page.evaluate(() => history.replaceState(null, '', location.pathname));
  });

  await t.test(`a dropped file of ${fileSize} streams through in bounded memory`, async () => {
    const path = join(work, 'large.json');
    execFileSync('sh', ['-c', `"${genCorpus}" objects ${fileSize} > "${path}"`]);
    const expected = await nativeOnFile(path, ['-n']);
    assert.equal(expected.status, 0);
    // An edit of the editor's records waits while files run.
    const editorEdit = `${native('jflat', ['-n'], sample).stdout}.kept\ts\tyes\n`;
    await page.fill('#records', editorEdit);

    // A file from the disk, dropped as a person drops one: through a
    // DataTransfer that holds the File a file input of the test's picked.
    await page.evaluate(() => {
      const picker = document.createElement('input');
      picker.type = 'file';
      picker.id = 'test-picker';
      picker.hidden = true;
      document.body.append(picker);
    });
    await page.setInputFiles('#test-picker', path);
    const drop = () => page.evaluate(() => {
      delete document.getElementById('file-status').dataset.records;
      const transfer = new DataTransfer();
      transfer.items.add(document.getElementById('test-picker').files[0]);
      document.querySelector('main').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true }));
    });
    // One run of the dropped file, with the page process's memory sampled
    // while it lasts.
    const dropAndRun = async () => {
      const peaksReset = resetPeaks(profile);
      const before = memoryOf(profile);
      const peak = { browser: 0, renderer: 0 };
      const sample = () => {
        const now = memoryOf(profile);
        for (const type of Object.keys(peak)) {
          peak[type] = Math.max(peak[type], now[type].current, peaksReset ? now[type].peak : 0);
        }
      };
      const sampler = setInterval(sample, 100);
      await drop();
      const progress = await waitFor('progress shown while the file is read', async () => {
        const text = await page.textContent('#file-status');
        const done = await page.$eval('#file-status', (element) => element.dataset.records !== undefined);
        return { ok: done || / read [\d.]+ MB of /.test(text), done, why: text };
      }, 60000);
      const shown = await waitFor('the file\'s run ends', async () => {
        const data = await page.$eval('#file-status', (element) => ({ ...element.dataset, text: element.textContent }));
        return { ok: data.records !== undefined || (data.status !== undefined && data.status !== '0'), ...data, why: data.text };
      }, 300000);
      clearInterval(sampler);
      sample();
      return {
        shown,
        progressSeen: !progress.done,
        before,
        growth: { browser: peak.browser - before.browser.current, renderer: peak.renderer - before.renderer.current },
      };
    };

    // Stop part-way: the run ends at once, what it wrote so far is offered,
    // and a second drop runs whole. An option changed while a file streams
    // starts the run again at once, and only its records are kept.
    const readSoFar = () => page.$eval('#file-status', (element) => Number(element.dataset.inputRead ?? 0));
    await drop();
    // Stop is pressed as soon as the first records show, before the end.
    await waitFor('the first records shown while the file is read', async () => {
      const state = await page.evaluate(() => {
        const shown = document.getElementById('records').dataset.firstRecords === 'shown';
        const done = document.getElementById('file-status').dataset.records !== undefined;
        if (shown && !done) document.getElementById('file-stop').click();
        return { shown, done, text: document.getElementById('records').value.slice(0, 200) };
      });
      assert.ok(!state.done, 'the first records are shown before the end');
      return { ok: state.shown && expected.head.toString('utf8').startsWith(state.text.split('\n… more')[0].slice(0, 100)),
               why: JSON.stringify(state) };
    }, 60000);
    const stoppedAt = await readSoFar();
    await waitFor('what was written before Stop, offered', async () => {
      const state = await page.evaluate(() => ({ partial: document.getElementById('file-status').dataset.partial,
                                                 download: document.getElementById('download').hidden ? null : document.getElementById('download').textContent }));
      return { ok: state.partial !== undefined && state.download !== null, why: JSON.stringify(state) };
    });
    const heldAfterStop = await privateBytes(page);
    await new Promise((wake) => setTimeout(wake, 500));
    assert.equal(await privateBytes(page), heldAfterStop, 'nothing is written after Stop');
    assert.equal(await readSoFar(), stoppedAt, 'nothing is read after Stop');
    const partialBytes = Number(await page.$eval('#file-status', (element) => element.dataset.partial));
    assert.ok(partialBytes > 0 && partialBytes < expected.bytes, `the records before Stop: ${partialBytes} bytes of ${expected.bytes}, read ${stoppedAt}`);
    const [partialDownload] = await Promise.all([page.waitForEvent('download'), page.click('#download')]);
    const partialPath = join(work, 'partial.records');
    await partialDownload.saveAs(partialPath);
    assert.ok(expected.head.length >= Math.min(partialBytes, ENDS) &&
              readFileSync(partialPath).subarray(0, ENDS).equals(expected.head.subarray(0, Math.min(partialBytes, ENDS))),
              'the records before Stop begin as the whole output does');
    assert.equal(statSync(partialPath).size, partialBytes);

    await page.uncheck('#opt-n');
    await drop();
    await waitFor('the run without -n under way', async () => ({ ok: await readSoFar() > 0, why: 'nothing read' }), 60000);
    await page.check('#opt-n');
    const changed = await waitFor('the run with -n, after the option changed', async () => {
      const data = await page.$eval('#file-status', (element) => ({ ...element.dataset, text: element.textContent }));
      return { ok: data.records !== undefined, ...data, why: data.text };
    }, 300000);
    assert.equal(Number(changed.outputBytes), expected.bytes, 'the records of the run with -n, none of the one before');
    assert.equal(Number(changed.records), expected.records);
    // The replaced runs' files go once their workers have let them go.
    await waitFor('one file of records, the last run\'s', async () => {
      const left = (await privateFiles(page)).filter((name) => name.endsWith('.records'));
      return { ok: left.length === 1, why: JSON.stringify(left) };
    });

    // The first run starts the page's file worker and compiles the
    // programs in it; the second shows what streaming the file costs.
    const first = await dropAndRun();
    const second = await dropAndRun();
    for (const { shown } of [first, second]) {
      assert.equal(shown.status, '0', shown.text);
      assert.equal(Number(shown.records), expected.records, 'record count');
      assert.equal(Number(shown.outputBytes), expected.bytes, 'output size');
    }
    const jsHeap = await page.evaluate(() => performance.memory.usedJSHeapSize);
    const mb = (bytes) => (bytes / 1e6).toFixed(0);
    console.log(`# ${fileSize} file: ${expected.records} records, ${expected.bytes} bytes of output; ` +
                `progress shown before the end: ${first.progressSeen}; page process ${mb(first.before.renderer.current)} MB ` +
                `before, grew by ${mb(first.growth.renderer)} MB in the first run (worker started), ` +
                `${mb(second.growth.renderer)} MB in the second (from ${mb(second.before.renderer.current)} MB); browser process ${mb(first.before.browser.current)} MB ` +
                `before, grew by ${mb(first.growth.browser)} and ${mb(second.growth.browser)} MB; page JS heap ` +
                `${(jsHeap / 1e6).toFixed(1)} MB; program memory ${(Number(second.shown.memory) / 1e6).toFixed(1)} MB; ` +
                second.shown.text);
    for (const type of ['renderer', 'browser']) {
      assert.ok(second.growth[type] < growthLimit, `the ${type} process grew by ${mb(second.growth[type])} MB`);
    }
    assert.ok(Number(second.shown.memory) < 32e6, `the program's memory grew to ${second.shown.memory} bytes`);

    // The first and last records shown are the native output's.
    const records = await page.inputValue('#records');
    const [head, tail] = records.split(/\n… [\d,]+ records not shown …\n\n/);
    assert.ok(tail !== undefined, 'the records pane shows a gap between the first and last records');
    assert.ok(head.length > 1000 && expected.head.toString('utf8').startsWith(head), 'the first records');
    assert.ok(tail.length > 1000 && expected.tail.toString('utf8').endsWith(tail), 'the last records');
    // What is shown of them is what Copy copies.
    await page.click('#copy-records');
    await waitFor('the records shown, copied', async () => {
      const copied = await page.evaluate(() => navigator.clipboard.readText());
      return { ok: copied === records, why: `${copied.length} characters copied of ${records.length}` };
    });

    // The download is the whole output.
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#download')]);
    const saved = join(work, 'large.records');
    await download.saveAs(saved);
    assert.equal(statSync(saved).size, expected.bytes);
    assert.equal(await sha256OfFile(saved), expected.sha256, 'the downloaded records');
    await waitFor('the runs replaced left no file of records', async () => {
      const left = (await privateFiles(page)).filter((name) => name.endsWith('.records'));
      return { ok: left.length === 1, why: JSON.stringify(left) };
    });

    // Back to the editor: the last run's private file goes too.
    await page.click('#file-close');
    await waitFor('nothing left in the private file system', async () => {
      const names = await privateFiles(page);
      return { ok: names.length === 0, why: JSON.stringify(names) };
    });
    await shows(page, '#records', editorEdit, "the editor again, the edit of its records kept");
    await shows(page, '#json', native('junflat', [], editorEdit).stdout, "the edit's JSON");
    assert.equal(await page.isVisible('#records-conflict'), false, 'nothing to ask: jflat\'s records are as they were');
  });

  await t.test('by keyboard alone, every control named, borders that show', async () => {
    const walker = await context.newPage();
    walker.on('pageerror', (error) => pageErrors.push(String(error)));
    await walker.goto(url);
    // A picker opens for the tab in front only.
    await walker.bringToFront();
    await shows(walker, '#records', native('jflat', [], sample).stdout, 'the page ready');
    await walker.evaluate(() => document.activeElement?.blur());
    // Tab through the page; in a text pane, Esc first (there Tab types a TAB).
    const reached = [];
    for (let step = 0; step < 40; step++) {
      const tag = await walker.evaluate(() => document.activeElement?.tagName);
      if (tag === 'TEXTAREA') await walker.keyboard.press('Escape');
      await walker.keyboard.press('Tab');
      const id = await walker.evaluate(() => document.activeElement?.id || document.activeElement?.tagName);
      if (reached.includes(id) && id === reached[0]) break;
      reached.push(id);
    }
    for (const id of ['opt-n', 'opt-r', 'opt-F', 'opt-R', 'opt-l', 'opt-c', 'example', 'open-file', 'share',
                      'document', 'records-view', 'copy-records', 'records', 'copy-json', 'json']) {
      assert.ok(reached.includes(id), `${id} is reached by Tab: ${reached}`);
    }
    // "Open a file…" opens the picker from the keyboard: Enter clicks the
    // file input, with the user's activation a browser asks for before it
    // shows a picker.
    await walker.evaluate(() => {
      const input = document.getElementById('file-input');
      input.addEventListener('click', (event) => {
        input.dataset.clicked = String(navigator.userActivation.isActive);
        event.preventDefault();
      }, { once: true });
    });
    await walker.focus('#open-file');
    await walker.keyboard.press('Enter');
    assert.equal(await walker.$eval('#file-input', (input) => input.dataset.clicked), 'true', 'the file picker asked for');
    // The checkboxes change with Space.
    await walker.focus('#opt-n');
    await walker.keyboard.press('Space');
    await shows(walker, '#records', native('jflat', ['-n'], sample).stdout, '-n by keyboard');

    // Names, as assistive technology reads them.
    for (const [role, name] of [['textbox', 'JSON document | jflat'], ['textbox', 'Records | junflat'],
                                ['textbox', 'JSON from the records'], ['button', 'Open a file…'],
                                ['checkbox', '-n indices in paths: [0], [1]…'], ['textbox', '-F field separator; empty: TAB'],
                                ['button', 'Copy a link']]) {
      assert.equal(await walker.getByRole(role, { name, exact: true }).count(), 1, `a ${role} named ${name}`);
    }
    // Statuses and failures are live regions.
    const live = await walker.$$eval('#loading, #document-status, #jflat-status, #junflat-status, #file-status, #share-status, #json-note',
      (elements) => elements.filter((element) => element.getAttribute('role') !== 'status' || element.getAttribute('aria-live') !== 'polite').map((element) => element.id));
    assert.deepEqual(live, [], 'statuses that are no live region');
    const alerts = await walker.$$eval('#jflat-errors, #junflat-errors, #document-where, #records-conflict',
      (elements) => elements.filter((element) => element.getAttribute('role') !== 'alert').map((element) => element.id));
    assert.deepEqual(alerts, [], 'failures that are no alert');
    // Input boundaries: at least 3:1 against what is behind them.
    const borders = await walker.$$eval('textarea, input[type="text"], select, .button', (elements) => elements
      .filter((element) => element.offsetParent !== null)
      .map((element) => {
        let behind = element.parentElement;
        while (behind && getComputedStyle(behind).backgroundColor === 'rgba(0, 0, 0, 0)') behind = behind.parentElement;
        return { id: element.id || element.textContent.trim(), border: getComputedStyle(element).borderTopColor,
                 inside: getComputedStyle(element).backgroundColor,
                 behind: behind ? getComputedStyle(behind).backgroundColor : 'rgb(255, 255, 255)' };
      }));
    assert.ok(borders.length >= 8, `controls measured: ${borders.length}`);
    for (const { id, border, inside, behind } of borders) {
      const ratio = Math.min(contrast(border, behind), contrast(border, inside));
      assert.ok(ratio >= 3, `${id}: its border ${border} has ${ratio.toFixed(2)}:1`);
    }
    await walker.close();
  });

  await t.test('on a phone', async () => {
    const phone = await context.newPage();
    phone.on('pageerror', (error) => pageErrors.push(String(error)));
    await phone.setViewportSize({ width: 390, height: 844 });
    await phone.goto(url);
    await shows(phone, '#records', native('jflat', [], sample).stdout, 'the page ready');
    const box = async (selector) => phone.locator(selector).boundingBox();
    assert.ok((await box('#document')).y < 260, `the document starts at ${(await box('#document')).y} px`);
    // While typing, the failure is in view.
    await phone.fill('#document', '{"name":"x","list":[1,2,');
    await phone.locator('#document-where').waitFor({ state: 'visible' });
    const where = await box('#document-where');
    assert.ok(where.y + where.height <= 844, `the failure ends at ${where.y + where.height} px`);
    // Every control a finger can take, 44 px each way.
    await phone.click('#options-box > summary');
    const small = await phone.$$eval('button, summary, select, input[type="text"], .control, a[href]', (elements) => elements
      .filter((element) => element.offsetParent !== null && !element.closest('.manual'))
      .map((element) => ({ what: element.id || element.textContent.trim().slice(0, 30), ...element.getBoundingClientRect().toJSON() }))
      .filter(({ width, height }) => width < 44 || height < 44)
      .filter(({ what }) => !/^jflat\(1\)|^junflat\(1\)/.test(what)));
    assert.deepEqual(small, [], 'touch targets under 44 px');
    // The records and the JSON in tabs.
    await phone.fill('#document', sample);
    await phone.click('#tab-records');
    assert.equal(await phone.isVisible('#records'), true);
    assert.equal(await phone.isVisible('#document'), false);
    await shows(phone, '#records', native('jflat', [], sample).stdout, 'the records tab');
    await phone.click('#tab-json');
    assert.equal(await phone.isVisible('#json'), true);
    await phone.click('#tab-records');
    await phone.click('#options-box > summary');
    await phone.screenshot({ path: phoneScreenshotPath });
    await phone.close();
  });

  await t.test('the manual', async () => {
    const manual = await context.newPage();
    manual.on('pageerror', (error) => pageErrors.push(String(error)));
    await page.bringToFront();
    const link = await page.getAttribute('a[href^="manual.html"]', 'href');
    await manual.goto(new URL(link, url).href);
    await waitFor('the manual page shown', async () => {
      const text = await manual.textContent('#manual');
      return { ok: /SYNOPSIS/.test(text) && /jflat/.test(text) && /-n/.test(text), why: text.slice(0, 200) };
    });
    await manual.close();
  });

  await t.test('opened from the file system, without a worker', async () => {
    // Chromium starts no worker for a page from the file system: the page
    // runs the programs itself, and says that files need it served.
    const local = await context.newPage();
    local.on('pageerror', (error) => pageErrors.push(String(error)));
    await local.goto(pathToFileURL(join(webDir, 'index.html')).href);
    const documentText = '{"a":[1,{"b":null}],"c":"\\u00e9"}';
    await local.fill('#document', documentText);
    await shows(local, '#records', native('jflat', [], documentText).stdout, 'records from the file system');
    await shows(local, '#json', native('junflat', [], native('jflat', [], documentText).stdout).stdout,
                'JSON from the file system');
    await local.setInputFiles('#file-input', join(work, 'large.json'));
    await waitFor('a file refused with a reason', async () => {
      const text = await local.textContent('#file-status');
      return { ok: /serve the page/.test(text), why: text };
    });
    await local.close();
  });

  assert.deepEqual(pageErrors, [], 'errors in the page');
});
