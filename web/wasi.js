// A small WASI (preview1) host for the playground's worker: enough of the
// system interface for a program that reads standard input, writes standard
// output and standard error, and exits. The program sees its arguments, no
// environment and no files, and random bytes from the browser; every other
// call answers "not supported".
//
// runProgram(module, args, input, output, errors) runs one instance of a
// compiled module to its end and returns { status, trap }:
//   input    read(count) -> a Uint8Array of at most count bytes, empty at
//            the end of the input
//   output,  write(bytes) with a Uint8Array view into the program's memory,
//   errors   valid only during the call (copy what is kept)
// status is the program's exit status; a trap (a fault of the program
// itself) sets trap to its message and the status to 134, as an abort does
// on a native system. memoryBytes is the size its memory grew to.
'use strict';

const WASI_ESUCCESS = 0;
const WASI_EBADF = 8;
const WASI_EINVAL = 28;
const WASI_ENOSYS = 52;
const WASI_ESPIPE = 70;
const WASI_FILETYPE_UNKNOWN = 0;

// proc_exit unwinds the program's stack with this.
class ProgramExit {
  constructor(status) { this.status = status; }
}

function runProgram(module, args, input, output, errors) {
  let memory = null;
  const view = () => new DataView(memory.buffer);
  const bytes = () => new Uint8Array(memory.buffer);
  const encoder = new TextEncoder();
  const encodedArgs = args.map((arg) => encoder.encode(arg + '\0'));

  // Each iovec is a pointer and a length, 32 bits each.
  function eachBuffer(iovs, count, visit) {
    const memoryView = view();
    let total = 0;
    for (let i = 0; i < count; i++) {
      const pointer = memoryView.getUint32(iovs + 8 * i, true);
      const length = memoryView.getUint32(iovs + 8 * i + 4, true);
      const done = visit(pointer, length);
      total += done;
      if (done < length) break;
    }
    return total;
  }

  const calls = {
    args_sizes_get(countPointer, sizePointer) {
      view().setUint32(countPointer, encodedArgs.length, true);
      view().setUint32(sizePointer, encodedArgs.reduce((sum, arg) => sum + arg.length, 0), true);
      return WASI_ESUCCESS;
    },
    args_get(argvPointer, bufferPointer) {
      let at = bufferPointer;
      encodedArgs.forEach((arg, i) => {
        view().setUint32(argvPointer + 4 * i, at, true);
        bytes().set(arg, at);
        at += arg.length;
      });
      return WASI_ESUCCESS;
    },
    environ_sizes_get(countPointer, sizePointer) {
      view().setUint32(countPointer, 0, true);
      view().setUint32(sizePointer, 0, true);
      return WASI_ESUCCESS;
    },
    environ_get() { return WASI_ESUCCESS; },
    // The standard streams are neither terminals nor seekable files.
    fd_fdstat_get(fd, statPointer) {
      if (fd > 2) return WASI_EBADF;
      const statView = view();
      statView.setUint8(statPointer, WASI_FILETYPE_UNKNOWN);
      statView.setUint16(statPointer + 2, 0, true);
      statView.setBigUint64(statPointer + 8, 0xFFFFFFFFn, true);
      statView.setBigUint64(statPointer + 16, 0n, true);
      return WASI_ESUCCESS;
    },
    fd_read(fd, iovs, count, readPointer) {
      if (fd !== 0) return WASI_EBADF;
      const got = eachBuffer(iovs, count, (pointer, length) => {
        const chunk = input.read(length);
        bytes().set(chunk, pointer);
        return chunk.length;
      });
      view().setUint32(readPointer, got, true);
      return WASI_ESUCCESS;
    },
    fd_write(fd, iovs, count, writtenPointer) {
      const sink = fd === 1 ? output : fd === 2 ? errors : null;
      if (!sink) return WASI_EBADF;
      const written = eachBuffer(iovs, count, (pointer, length) => {
        sink.write(new Uint8Array(memory.buffer, pointer, length));
        return length;
      });
      view().setUint32(writtenPointer, written, true);
      return WASI_ESUCCESS;
    },
    fd_close(fd) { return fd <= 2 ? WASI_ESUCCESS : WASI_EBADF; },
    fd_seek(fd) { return fd <= 2 ? WASI_ESPIPE : WASI_EBADF; },
    fd_prestat_get() { return WASI_EBADF; },
    proc_exit(status) { throw new ProgramExit(status); },
    // Reads never wait, so nothing ever needs to be polled.
    poll_oneoff() { return WASI_ENOSYS; },
    // The browser's randomness, for the key junflat hashes member names
    // with; getRandomValues fills at most 65536 bytes a call.
    random_get(pointer, length) {
      for (let done = 0; done < length; done += 65536)
        crypto.getRandomValues(new Uint8Array(memory.buffer, pointer + done, Math.min(65536, length - done)));
      return WASI_ESUCCESS;
    },
  };

  const imports = {};
  for (const wanted of WebAssembly.Module.imports(module)) {
    if (wanted.kind !== 'function') continue;
    imports[wanted.module] ??= {};
    imports[wanted.module][wanted.name] = calls[wanted.name] ?? (() => WASI_ENOSYS);
  }
  const instance = new WebAssembly.Instance(module, imports);
  memory = instance.exports.memory;
  const outcome = { status: 0, trap: null, memoryBytes: 0 };
  try {
    instance.exports._start();
  } catch (failure) {
    if (failure instanceof ProgramExit) {
      outcome.status = failure.status;
    } else if (failure?.constructor?.name === 'RunStopped') {
      // Ended by its host (runner.js), not by a fault of its own.
      outcome.status = null;
    } else {
      outcome.status = 134;
      outcome.trap = String(failure);
    }
  }
  outcome.memoryBytes = memory.buffer.byteLength;
  return outcome;
}
