// The playground's worker: runs jflat and junflat (runner.js) away from the
// page. The page starts one for the editor, which runs its jobs one after
// the other, and one for each file's run, which it ends (terminate) to stop
// that run at once. The first message holds the compiled programs
// ({ programs }); each later one is a job of runJob(), answered with
// { id, result }, or { id, progress } now and then while a file is read,
// or { id, failure }.
'use strict';
importScripts('wasi.js', 'runner.js');

let programs = null;
self.onmessage = async (event) => {
  if (event.data.programs) {
    programs = event.data.programs;
    return;
  }
  const { id, job } = event.data;
  try {
    const result = await runJob(job, programs, (progress) => self.postMessage({ id, progress }));
    self.postMessage({ id, result });
  } catch (failure) {
    self.postMessage({ id, failure: String(failure) });
  }
};
