"""What the client shows of a migration: the report lines, the progress bar, the summary."""

import base64
import os
import shutil
import time

import kevo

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


# Facts of a task's result that are not report fields as they stand, and fields made here.
_NOT_COPIED = {"input", "output", "inputRaw", "outputRaw", "rootRaw", "words", "named", "unsaid"}
# The last fields of a line: what made it, when, how, and where its relative names start.
_ORIGIN = ("tool", "version", "command", "time", "settings", "root")


def report_line(job, facts, root):
    """The report line of a page: the facts its task (the engine) gave, in their order, with the
    page's names as the user gave them, relative to ``root`` (the client's folder), and this
    command as the line's tool."""
    shown_input, raw_input = _name_fields(job["input"])
    shown_output, raw_output = _name_fields(job["output"])
    line = {"input": shown_input, "output": shown_output}
    for field in REPORT_FIELDS[2:]:
        line[field] = facts[field]
    line["message"] = _as_given(job, line["message"])
    origin = {"tool": PROG, "version": kevo.__version__}
    for field, value in facts.items():
        if field in _ORIGIN:
            origin[field] = value
        elif field not in line and field not in _NOT_COPIED:
            line[field] = value
    if job["page"] and "page" not in line:
        line["page"] = job["page"]
    if raw_input is not None:
        line["inputRaw"] = raw_input
    if raw_output is not None:
        line["outputRaw"] = raw_output
    origin["tool"], (origin["root"], raw_root) = PROG, _name_fields(root)
    line.update((field, origin[field]) for field in _ORIGIN if field in origin)
    if raw_root is not None:
        line["rootRaw"] = raw_root
    return line


def _as_given(job, words):
    """The engine's words with the page's absolute names (as the workers had them) as given."""
    return words.replace(job["target"], job["output"]).replace(job["source"], job["input"]) if words else words


def failure_words(job, facts):
    """What the command says of a failed page: the tool's words, naming the page's files as the
    user gave them (the workers were given absolute names)."""
    words = facts.get("words")
    if words is None:
        return f"{job['input']}: {facts['message']}"
    words = _as_given(job, words)
    return f"{job[facts['named']]}: {words}" if "named" in facts else words


def write(stream, text):
    """Writes ``text`` to a text stream, names that are not UTF-8 as their own bytes."""
    raw = getattr(stream, "buffer", None)
    if raw is None:
        stream.write(text)
        return
    stream.flush()
    raw.write(text.encode("utf-8", "surrogateescape"))
    raw.flush()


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
