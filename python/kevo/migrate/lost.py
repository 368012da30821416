"""Pages whose task gave no result (its worker died, the scheduler was lost): what the disk
says of them, so that the report never disagrees with it. A page counts as migrated when its
output is a file that was not there when its task was sent (every output is renamed into
place whole, so a new file is a complete one), else as failed; with --skip-existing an output
that was there already counts as skipped."""

import os
import stat
import time

from .task import describe_existing, is_temporary_of, written_files

# After the scheduler is lost, how long the client waits for a worker still writing a page of
# its last task (it starts no other page once it has lost its scheduler).
WRITE_WAIT = 30.0


def identity(path):
    """The file at ``path`` (a link followed) as (device, inode), or None when there is none or
    it is not a regular file. Only a regular file is opened, which makes a network file system
    fetch its attributes afresh."""
    try:
        if not stat.S_ISREG(os.stat(path).st_mode):
            return None
        descriptor = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY | os.O_CLOEXEC)
    except OSError:
        return None
    try:
        found = os.fstat(descriptor)
    finally:
        os.close(descriptor)
    return (found.st_dev, found.st_ino) if stat.S_ISREG(found.st_mode) else None


def wait_for_writes(jobs, limit=WRITE_WAIT):
    """Waits until no temporary file of ``jobs``' outputs is left in their folders, or ``limit``
    seconds have passed (a worker killed mid-page leaves one for good)."""
    folders = {}
    for job in jobs:
        for path in written_files(job):
            folder, name = os.path.split(path)
            folders.setdefault(folder, []).append(name)
    deadline = time.monotonic() + limit
    while folders and time.monotonic() < deadline:
        for folder in list(folders):
            try:
                entries = os.listdir(folder)
            except OSError:
                entries = []
            names = folders[folder]
            if not any(is_temporary_of(entry, name) for entry in entries for name in names):
                del folders[folder]
        if folders:
            time.sleep(0.2)


def from_disk(job, settings, failed):
    """The facts of a page whose task gave no result: those of its output when this run wrote
    it, those of a skipped page when --skip-existing found the output there before, else
    ``failed``. A failed page's sidecar that this run wrote without its PDF (the sidecar is put
    in place first) is removed: a lost page leaves neither behind."""
    if "before" not in job:  # never sent
        return failed
    now = identity(job["target"])
    written = now is not None and now != job["before"]
    if not written and not (now is not None and settings.get("skip_existing")):
        _remove_new_sidecar(job)
        return failed
    facts = describe_existing(job, settings)
    if facts["status"] == "failed":
        return failed
    if written:
        facts["status"], facts["message"] = "ok", ""
        facts["warnings"].append("the result of its task was lost; these facts are read from the output")
    return facts


def _remove_new_sidecar(job):
    if "sidecar" not in job:
        return
    now = identity(job["sidecar"])
    if now is not None and now != job.get("sidecar_before"):
        try:
            os.unlink(os.path.realpath(job["sidecar"]))
        except OSError:
            pass
