// Runs a WASI program (preview1) under Node.js with this process's standard
// streams, arguments and exit status, as an emulator runs a cross build's
// programs:
//
//   node --no-warnings wasi-run.mjs [-0 ARGV0] PROGRAM.wasm [ARGUMENT...]
//
// -0 sets the name the program sees as argv[0] (by default PROGRAM.wasm as
// given). The program sees no environment and no files: only its three
// standard streams. A trap (a fault of the program itself) is reported on
// standard error and ends with status 134, as an abort does natively.
import { readFile } from 'node:fs/promises';
import { WASI } from 'node:wasi';
import { programArguments } from './program-arguments.mjs';

const { program, argv } = programArguments('wasi-run.mjs');

const wasi = new WASI({
  version: 'preview1',
  args: argv,
  env: {},
  returnOnExit: true,
});
const module = await WebAssembly.compile(await readFile(program));
const instance = await WebAssembly.instantiate(module, wasi.getImportObject());
try {
  process.exitCode = wasi.start(instance);
} catch (fault) {
  process.stderr.write(`wasi-run.mjs: ${program}: ${fault}\n`);
  process.exitCode = 134;
}
