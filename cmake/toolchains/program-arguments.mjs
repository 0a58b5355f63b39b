// The command line of a runner of WASI programs (wasi-run.mjs here and
// tests/browser/host-run.mjs):
//
//   RUNNER [-0 ARGV0] PROGRAM.wasm [ARGUMENT...]
//
// Returns the program's file and the argument vector it is to see (argv[0]
// is ARGV0, or PROGRAM.wasm as given); on no program, says how to call
// the runner and ends with status 3.
export function programArguments(runner) {
  let args = process.argv.slice(2);
  let argv0 = null;
  if (args[0] === '-0' && args.length >= 2) {
    argv0 = args[1];
    args = args.slice(2);
  }
  if (args.length === 0) {
    process.stderr.write(`usage: ${runner} [-0 argv0] program.wasm [argument...]\n`);
    process.exit(3);
  }
  const [program, ...rest] = args;
  return { program, argv: [argv0 ?? program, ...rest] };
}
