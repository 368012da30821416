// One script for both sides: in the codec worker it serves requests, in the page it runs the
// viewer and starts that worker from this same file.
if (typeof WorkerGlobalScope !== 'undefined' && self instanceof WorkerGlobalScope) {
  startCodecWorker(createKevoModule);
} else if (typeof document !== 'undefined') {
  const begin = () => startViewer(import.meta.url);
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', begin);
  else begin();
}
