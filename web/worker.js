// The playground's worker: runs jflat and junflat (runner.js) away from the
// page, so that a large file streams through while the page stays live.
// Each message is a job of runJob(); the answer is { id, result }, or
// { id, progress } now and then while a file is read, or { id, failure }.
'use strict';
importScripts('wasi.js', 'programs.js', 'runner.js');

self.onmessage = async (event) => {
  const { id, job } = event.data;
  try {
    const result = await runJob(job, (progress) => self.postMessage({ id, progress }));
    self.postMessage({ id, result });
  } catch (failure) {
    self.postMessage({ id, failure: String(failure) });
  }
};
