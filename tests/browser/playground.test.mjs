// The playground page in a real browser: Chromium, headless, driven through
// its DevTools protocol, on the page served from 127.0.0.1. The page's
// records and JSON must be the native programs' bytes: for the sample
// document typed in, with options, after a record is edited, for failures
// (message and status), and for a large generated file dropped on the page,
// whose whole output (the download) is compared too, while the page's
// process and the browser's stay within a memory bound.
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
//                         build-wasm/playground.png)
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

async function statusOf(page, selector) {
  return page.$eval(selector, (element) => ({ status: element.dataset.status, text: element.textContent }));
}

async function errorsOf(page, selector) {
  return page.$eval(selector, (element) => (element.hidden ? '' : element.textContent));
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
  await page.goto(url);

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
    await page.screenshot({ path: screenshotPath });
  });

  await t.test('failures show the program\'s message and status', async () => {
    const cases = [
      { what: 'junflat on a bad record', records: '.a\tn\tx\n', program: 'junflat', args: ['-c'] },
      { what: 'jflat on invalid JSON', document: '{"a":[1,2}', program: 'jflat', args: ['-n'] },
      { what: 'a bad separator', document: sample, separator: '256', program: 'jflat', args: ['-n', '-F', '256'] },
    ];
    for (const failure of cases) {
      const input = failure.records ?? failure.document;
      if (failure.document !== undefined) await page.fill('#document', failure.document);
      if (failure.separator) await page.fill('#opt-F', failure.separator);
      if (failure.records !== undefined) await page.fill('#records', failure.records);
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
    }
    await page.fill('#opt-F', '');
  });

  await t.test(`a dropped file of ${fileSize} streams through in bounded memory`, async () => {
    const path = join(work, 'large.json');
    execFileSync('sh', ['-c', `"${genCorpus}" objects ${fileSize} > "${path}"`]);
    const expected = await nativeOnFile(path, ['-n']);
    assert.equal(expected.status, 0);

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
                `${mb(second.growth.renderer)} MB in the second; browser process ${mb(first.before.browser.current)} MB ` +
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

    // The download is the whole output.
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#download')]);
    const saved = join(work, 'large.records');
    await download.saveAs(saved);
    assert.equal(statSync(saved).size, expected.bytes);
    assert.equal(await sha256OfFile(saved), expected.sha256, 'the downloaded records');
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
