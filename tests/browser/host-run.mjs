// Runs a WASI program under the playground's own WASI host (web/wasi.js)
// in Node.js, with this process's standard streams, arguments and exit
// status, as cmake/toolchains/wasi-run.mjs does under node's WASI: so that
// .ci/check-wasm can compare the page's host, too, with the native programs.
//
//   node host-run.mjs [-0 ARGV0] PROGRAM.wasm [ARGUMENT...]
import { readFileSync, readSync, writeSync } from 'node:fs';
import { runInThisContext } from 'node:vm';
import { fileURLToPath } from 'node:url';
import { programArguments } from '../../cmake/toolchains/program-arguments.mjs';

// wasi.js is a script of the page: its declarations become globals here.
runInThisContext(readFileSync(fileURLToPath(new URL('../../web/wasi.js', import.meta.url)), 'utf8'));

const { program, argv } = programArguments('host-run.mjs');

const input = {
  read(count) {
    const block = new Uint8Array(count);
    return block.subarray(0, readSync(0, block, 0, count, null));
  },
};
const sink = (fd) => ({
  write(bytes) {
    for (let at = 0; at < bytes.length;) at += writeSync(fd, bytes, at, bytes.length - at);
  },
});

const module = await WebAssembly.compile(readFileSync(program));
const outcome = await runProgram(module, argv, input, sink(1), sink(2));
if (outcome.trap) process.stderr.write(`host-run.mjs: ${program}: ${outcome.trap}\n`);
process.exitCode = outcome.status;
