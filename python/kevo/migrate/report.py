"""What the client shows of a migration: the report lines, the progress bar, the summary."""

import base64
import os
import shutil
import time

#: The fields of every report line, in their order; "page", "rowsDecoded" with "rowsExact",
#: "inputRaw" and "outputRaw" follow when they apply.
REPORT_FIELDS = (
    "input", "output", "status", "message", "width", "height", "xResolution", "yResolution",
    "inputBytes", "outputBytes", "seconds", "warnings", "inputSha256", "outputSha256",
)

PROG = "kevo-migrate"


def _name_fields(name):
    """A name as report text, and the base64 of its bytes when they are not UTF-8 (else None)."""
    raw = os.fsencode(name)
    try:
        return raw.decode("utf-8"), None
    except UnicodeDecodeError:
        return raw.decode("utf-8", "replace"), base64.b64encode(raw).decode("ascii")


def report_line(job, facts):
    shown_input, raw_input = _name_fields(job["input"])
    shown_output, raw_output = _name_fields(job["output"])
    line = {"input": shown_input, "output": shown_output}
    for field in REPORT_FIELDS[2:]:
        line[field] = facts[field]
    if job["page"] or facts.get("page"):
        line["page"] = job["page"] or facts["page"]
    if "rowsDecoded" in facts:
        line["rowsDecoded"] = facts["rowsDecoded"]
        line["rowsExact"] = facts["rowsExact"]
    if raw_input is not None:
        line["inputRaw"] = raw_input
    if raw_output is not None:
        line["outputRaw"] = raw_output
    return line


class Progress:
    """A progress bar on a terminal: pages done of all, the rate and the time left."""

    def __init__(self, total, stream):
        self.total = total
        self.stream = stream
        self.started = time.monotonic()
        self.shown = 0.0
        self.visible = False

    def update(self, done, failed, force=False):
        now = time.monotonic()
        if not force and now - self.shown < 0.1:
            return
        self.shown = now
        elapsed = max(now - self.started, 1e-9)
        rate = done / elapsed
        left = (self.total - done) / rate if rate > 0 else None
        columns = shutil.get_terminal_size((80, 24)).columns
        bar_width = max(10, min(30, columns - 60))
        filled = bar_width * done // self.total if self.total else bar_width
        text = (f"{PROG}: [{'#' * filled}{'.' * (bar_width - filled)}] {done}/{self.total} pages, "
                f"{rate:.1f} pages/s, {_clock(left)} left")
        if failed:
            text += f", failed: {failed}"
        self.stream.write("\r\033[K" + text[: columns - 1])
        self.stream.flush()
        self.visible = True

    def clear(self):
        if self.visible:
            self.stream.write("\r\033[K")
            self.stream.flush()
            self.visible = False


def _clock(seconds):
    if seconds is None:
        return "--:--"
    seconds = int(seconds + 0.5)
    hours, rest = divmod(seconds, 3600)
    return f"{hours}:{rest // 60:02d}:{rest % 60:02d}" if hours else f"{rest // 60}:{rest % 60:02d}"


def for_terminal(text, stream):
    if not stream.isatty():
        return text
    return "".join("?" if ord(c) < 0x20 or ord(c) == 0x7F else c for c in text)


def summary(log, counts, sizes, total, seconds):
    text = f"{PROG}: migrated {counts['ok']} of {total} page{'' if total == 1 else 's'}"
    if counts["ok"]:
        text += f", {sizes[0]} -> {sizes[1]} bytes ({100 * sizes[1] / sizes[0] if sizes[0] else 0:.1f}%)"
    text += f" in {seconds:.2f} s"
    if counts["skipped"]:
        text += f", {counts['skipped']} skipped"
    if counts["failed"]:
        text += f", {counts['failed']} failed"
    log.write(text + "\n")
    log.flush()
