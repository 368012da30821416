"""Migrates trees of bi-level pages between KEVO and PNG, TIFF, PBM or PDF on a dask.distributed cluster.

    python3 -m kevo.migrate [--to png|tiff|pbm|pdf|kevo] [--ocr LANG] [--text txt|hocr|alto]
                            [--scheduler ADDRESS] [--workers N]
                            [--report FILE] [--skip-existing] [--verify] [-q] -d TARGET SOURCE...

Sources are files and folders; folders are walked, and every page keeps its path below TARGET
as with ``kevo -r -d``: the folder "2019" gives TARGET/2019/box1/scan001.png. ``--to png``,
``tiff``, ``pbm`` and ``pdf`` take the .kevo files below folders, as ``kevo decode -r`` does
(``--to pdf``: one PDF a page, as ``kevo decode -f pdf``, with ``--ocr`` its words as a text
layer and with ``--text`` a sidecar beside it, part of the output); ``--to
kevo`` takes .pbm, .pgm, .pam, .pnm, .png, .tif and .tiff files, as ``kevo encode -r`` does.
Two sources that would give one output are refused before anything runs.

Every page is converted by ``kevo.convert``, the kevo tool's own engine, with the tool's
settings (``--threshold``, ``--page``, ``--all-pages``, ``--default-dpi``, ``--xres``,
``--yres``, ``--orientation``, ``--salvage``, ``--ocr``, ``--text``, ``--skip-existing``,
``--no-sync``): the same
bytes, output rules, report line and words as ``kevo encode -r`` and ``kevo decode -r``. What
this package adds is the distribution: the plan of the tree (plan.py), the task of a worker
(task.py), the batches on the cluster and what a lost task leaves (run.py, lost.py), the report
and progress (report.py), the command line (command.py).

Without ``--scheduler`` the pages run on a local cluster of ``--workers`` processes (default: the
cores); with it, on the workers of that scheduler, which must see the sources and the target
at the same paths and have this package installed. A page that fails is a failed line in the
report and leaves the others alone; a page whose task gave no result (its worker died, the
scheduler was lost) is reported as the disk has it. The exit status is 0 when every page was
migrated or skipped, 1 when one failed, 2 for a wrong command line or without dask.distributed.

From Python::

    from kevo.migrate import migrate
    results = migrate(["archive"], "png", to="png", report="run.jsonl")  # one dict a page
"""

from .command import main
from .errors import RunError, UsageError
from .plan import FORMATS, gather_sources, plan
from .report import REPORT_FIELDS
from .run import migrate
from .task import remove_temporaries, run_batch

__all__ = ["migrate", "main", "run_batch", "plan", "gather_sources", "remove_temporaries", "UsageError", "RunError",
           "FORMATS", "REPORT_FIELDS"]
