// One run of jflat or junflat for the playground: its input (text typed on
// the page, or a file read in blocks as the program asks for them), and what
// is kept of its output (all of it when it is small; otherwise its first and
// last records, its size, its count of records, and the whole for download,
// in a file of the page's private file system or, in a browser that gives
// the page none, in Blobs handed to the page as they are made).
//
// Loaded by worker.js, and by the page itself where no worker can be
// started (a page opened from the file system in some browsers).
'use strict';

// Blocks read from a file at a time: the program asks for less, and each
// read of a File has a cost of its own.
const FILE_BLOCK_BYTES = 4 << 20;
// Output kept whole up to this size; past it, the first and last records.
const WHOLE_OUTPUT_BYTES = 4 << 20;
const END_BYTES = 256 << 10;
// Output collected into blocks of this size before each goes into a Blob.
const DOWNLOAD_BLOCK_BYTES = 4 << 20;
const PROGRESS_INTERVAL_MS = 100;
// How often a file's run looks whether the page asked it to stop.
const STOP_CHECK_MS = 20;

// Thrown through the program by its read when the page asked the run to
// stop: the program ends there, and what it wrote stays.
class RunStopped extends Error {}

// The programs, compiled WebAssembly modules ({ jflat, junflat }), are the
// page's (playground.js compiles them once and hands them to each worker).

function bytesInput(bytes) {
  let at = 0;
  return {
    read(count) {
      const chunk = bytes.subarray(at, at + count);
      at += chunk.length;
      return chunk;
    },
    done: () => at,
  };
}

// A File read in blocks with FileReaderSync (workers only).
function fileInput(file) {
  const reader = new FileReaderSync();
  let block = new Uint8Array(0);
  let blockAt = 0;
  let fileAt = 0;
  let delivered = 0;
  return {
    read(count) {
      if (blockAt === block.length) {
        if (fileAt >= file.size) return block.subarray(0, 0);
        block = new Uint8Array(reader.readAsArrayBuffer(file.slice(fileAt, fileAt + FILE_BLOCK_BYTES)));
        fileAt += block.length;
        blockAt = 0;
      }
      const chunk = block.subarray(blockAt, blockAt + count);
      blockAt += chunk.length;
      delivered += chunk.length;
      return chunk;
    },
    done: () => delivered,
  };
}

// Keeps the first bytes up to headLimit and the last tailLimit bytes after
// them, counts the bytes and the records (recordSeparator: a byte value, or
// -1 not to count), and hands every byte to collector too, when there is
// one (a PrivateFileWriter or a BlobCollector).
class OutputKeeper {
  constructor(headLimit, tailLimit, recordSeparator, collector) {
    this.head = new Uint8Array(headLimit);
    this.headUsed = 0;
    this.tail = new Uint8Array(tailLimit);
    this.total = 0;
    this.records = 0;
    this.recordSeparator = recordSeparator;
    this.collector = collector;
  }

  write(bytes) {
    if (this.recordSeparator >= 0) {
      for (let at = bytes.indexOf(this.recordSeparator); at >= 0; at = bytes.indexOf(this.recordSeparator, at + 1)) {
        this.records++;
      }
    }
    this.collector?.write(bytes);
    const toHead = Math.min(bytes.length, this.head.length - this.headUsed);
    this.head.set(bytes.subarray(0, toHead), this.headUsed);
    this.headUsed += toHead;
    // The tail is a ring: byte n after the head is at n modulo its size.
    for (let at = toHead; at < bytes.length;) {
      const ringAt = (this.total + at - this.head.length) % this.tail.length;
      const count = Math.min(bytes.length - at, this.tail.length - ringAt);
      this.tail.set(bytes.subarray(at, at + count), ringAt);
      at += count;
    }
    this.total += bytes.length;
  }

  complete() { return this.total <= this.head.length; }

  // The bytes after the head that the ring still holds, oldest first.
  tailBytes() {
    const after = this.total - this.head.length;
    if (after <= 0) return new Uint8Array(0);
    if (after <= this.tail.length) return this.tail.slice(0, after);
    const start = after % this.tail.length;
    const ordered = new Uint8Array(this.tail.length);
    ordered.set(this.tail.subarray(start), 0);
    ordered.set(this.tail.subarray(0, start), this.tail.length - start);
    return ordered;
  }
}

// The whole output of a file's run, for download, written as it comes to a
// file of the page's private file system (on the disk: memory stays bounded
// in every process of the browser). Each run has a file of its own, named
// by the page, which removes it when the run is stopped, replaced or left;
// the worker that writes it is the only one that holds it open.
class PrivateFileWriter {
  static async open(name) {
    try {
      const folder = await navigator.storage.getDirectory();
      const handle = await folder.getFileHandle(name, { create: true });
      const access = await handle.createSyncAccessHandle();
      access.truncate(0);
      return new PrivateFileWriter(handle, access);
    } catch (unavailable) {
      return null;
    }
  }

  constructor(handle, access) {
    this.handle = handle;
    this.access = access;
    this.at = 0;
    this.kept = 'private file';
  }

  write(bytes) { this.at += this.access.write(bytes, { at: this.at }); }

  // Now and then, so that what was written before a Stop is on the disk
  // for the page to offer.
  checkpoint() { this.access.flush(); }

  async finish() {
    this.access.flush();
    this.access.close();
    return this.handle.getFile();
  }
}

// The same in Blobs, where there is no private file system: the browser
// keeps them out of the page's memory, in its own process (which takes
// them to the disk only past a limit of its own).
// Each Blob goes to the page as soon as it is made (onPart), so that a run
// stopped part-way still has its records up to the last block.
class BlobCollector {
  constructor(onPart) {
    this.onPart = onPart;
    this.kept = 'memory';
    this.parts = [];
    this.pending = new Uint8Array(DOWNLOAD_BLOCK_BYTES);
    this.pendingUsed = 0;
  }

  write(bytes) {
    for (let at = 0; at < bytes.length;) {
      const count = Math.min(bytes.length - at, this.pending.length - this.pendingUsed);
      this.pending.set(bytes.subarray(at, at + count), this.pendingUsed);
      this.pendingUsed += count;
      at += count;
      if (this.pendingUsed === this.pending.length) this.flushPending();
    }
  }

  flushPending() {
    // A Blob copies its bytes, so the block is used again.
    if (this.pendingUsed > 0) {
      const part = new Blob([this.pending.subarray(0, this.pendingUsed)]);
      this.parts.push(part);
      this.onPart?.(part);
    }
    this.pendingUsed = 0;
  }

  checkpoint() {}

  async finish() {
    this.flushPending();
    return new Blob(this.parts, { type: 'application/octet-stream' });
  }
}

// The record separator the program uses with these arguments: the last
// byte of jflat's one record of the document 0. -1 when the arguments are
// refused (the run itself then reports why).
async function recordSeparatorOf(programs, args) {
  let last = -1;
  const sink = { write(bytes) { if (bytes.length) last = bytes[bytes.length - 1]; } };
  const { status } = await runProgram(programs.jflat, ['jflat', ...args], bytesInput(new Uint8Array([0x30])),
                                      sink, { write() {} });
  return status === 0 ? last : -1;
}

// job: { program: 'jflat' or 'junflat', args, text, bytes or file, ends:
// whether to keep only the first and last records, download: the name of
// the private file to collect the whole output in (or false) }.
// progress(state) is called now and then while a file is read: how far it
// has got, the first whole records once there are some (head, until it is
// complete: headFinal), and each Blob of the download where there is no
// private file (part). Returns what the page shows.
async function runJob(job, programs, progress) {
  const recordSeparator = job.program === 'jflat' ? await recordSeparatorOf(programs, job.args) : -1;
  const input = job.file ? fileInput(job.file)
                         : bytesInput(job.bytes ?? new TextEncoder().encode(job.text));
  const inputBytes = job.file ? job.file.size : null;
  const collector = job.download
    ? (await PrivateFileWriter.open(job.download)) ?? new BlobCollector((part) => progress?.({ part }))
    : null;
  const output = job.ends ? new OutputKeeper(END_BYTES, END_BYTES, recordSeparator, collector)
                          : new OutputKeeper(WHOLE_OUTPUT_BYTES, END_BYTES, recordSeparator, collector);
  // Messages are short; a program that wrote a flood would be cut here.
  const errors = new OutputKeeper(65536, 1, -1, null);

  // A run is stopped through job.stopSignal, a File of the page's private
  // file system that the page writes to on Stop: a File read after its file
  // changed refuses, and that is what is looked for here, between the
  // program's reads. (A worker busy running a program handles no message,
  // and terminate() lets it go on for a while.)
  const stopReader = job.stopSignal ? new FileReaderSync() : null;
  let lastStopCheck = 0;
  let stopped = false;
  const stopAsked = () => {
    const now = Date.now();
    if (!stopReader || now - lastStopCheck < STOP_CHECK_MS) return false;
    lastStopCheck = now;
    try {
      stopReader.readAsArrayBuffer(job.stopSignal);
      return false;
    } catch (changed) {
      return true;
    }
  };
  let lastReport = 0;
  let headSent = 0;
  let headFinal = false;
  const decoder = new TextDecoder();
  const reporting = progress && job.file ? {
    read(count) {
      if (stopped || stopAsked()) {
        stopped = true;
        throw new RunStopped();
      }
      const now = Date.now();
      if (now - lastReport >= PROGRESS_INTERVAL_MS) {
        lastReport = now;
        collector?.checkpoint();
        const state = { inputRead: input.done(), inputBytes, outputBytes: output.total, records: output.records };
        // The first records, as soon as there are some, and again while
        // the head fills; they are what the page shows until the end.
        if (!headFinal && output.headUsed > headSent) {
          const head = output.head.subarray(0, output.headUsed);
          const end = recordSeparator >= 0 ? head.lastIndexOf(recordSeparator) + 1 : head.length;
          if (end > headSent) {
            headSent = end;
            headFinal = output.headUsed === output.head.length;
            Object.assign(state, { head: decoder.decode(head.subarray(0, end)), headFinal });
          }
        }
        progress(state);
      }
      return input.read(count);
    },
  } : input;

  const started = Date.now();
  const outcome = await runProgram(programs[job.program], [job.program, ...job.args], reporting, output, errors);
  const { head, tail } = wholeRecordsAtEnds(output);
  return {
    stopped,
    status: outcome.status,
    trap: outcome.trap,
    memoryBytes: outcome.memoryBytes,
    stderr: decoder.decode(errors.head.subarray(0, errors.headUsed)),
    complete: output.complete(),
    head: decoder.decode(head),
    tail: decoder.decode(tail),
    headRecords: countByte(head, recordSeparator),
    tailRecords: countByte(tail, recordSeparator),
    records: recordSeparator >= 0 ? output.records : null,
    recordSeparator,
    outputBytes: output.total,
    inputRead: input.done(),
    milliseconds: Date.now() - started,
    // The output's bytes themselves when it is whole: the page keeps
    // every byte of it, which text in the page may not (a CR, or bytes
    // that are not UTF-8).
    bytes: output.complete() ? head.slice() : null,
    download: collector ? await collector.finish() : null,
    downloadKept: collector ? collector.kept : null,
  };
}

// The head and the tail of an output kept in part, cut to whole records
// where the separator is known: the head ends at its last record's end; a
// tail that follows the head at once starts with the head's cut-off bytes,
// another one at its first record's start.
function wholeRecordsAtEnds(output) {
  const head = output.head.subarray(0, output.headUsed);
  const tail = output.tailBytes();
  const separator = output.recordSeparator;
  if (output.complete() || separator < 0) return { head, tail };
  const headEnd = head.lastIndexOf(separator) + 1;
  if (output.total - output.head.length <= output.tail.length) {
    const joined = new Uint8Array(head.length - headEnd + tail.length);
    joined.set(head.subarray(headEnd), 0);
    joined.set(tail, head.length - headEnd);
    return { head: head.subarray(0, headEnd), tail: joined };
  }
  return { head: head.subarray(0, headEnd), tail: tail.subarray(tail.indexOf(separator) + 1) };
}

function countByte(bytes, byte) {
  let count = 0;
  if (byte < 0) return count;
  for (let at = bytes.indexOf(byte); at >= 0; at = bytes.indexOf(byte, at + 1)) count++;
  return count;
}
