"""kevo-migrate where dask.distributed is not installed: one line that says what to install,
exit status 2, and nothing read or written."""

import os
import subprocess
import sys
from pathlib import Path

import pytest

import kevo

PYTHON = sys.executable


@pytest.fixture
def no_dask(tmp_path):
    """An environment in which ``import distributed`` and ``import dask`` fail, as where the
    packages are missing (the command is the same whether they are installed or not)."""
    hidden = tmp_path / "hidden"
    for name in ("distributed", "dask"):
        (hidden / name).mkdir(parents=True)
        (hidden / name / "__init__.py").write_text(f"raise ModuleNotFoundError(\"No module named '{name}'\")\n")
    env = dict(os.environ, PYTHONPATH=str(hidden))
    return env


def commands():
    yield [PYTHON, "-m", "kevo.migrate"]
    script = Path(PYTHON).parent / "kevo-migrate"
    if script.exists():  # the console script of an installed package
        yield [str(script)]


@pytest.mark.parametrize("command", list(commands()), ids=lambda c: Path(c[-1]).name)
def test_without_dask_the_command_says_what_to_install(tmp_path, no_dask, command):
    (tmp_path / "archive").mkdir()
    (tmp_path / "archive" / "page.kevo").write_bytes(kevo.encode([[True, False]]))

    result = subprocess.run([*command, "--report", "run.jsonl", "-d", "out", "archive"], cwd=tmp_path, env=no_dask,
                            capture_output=True, text=True, timeout=60)

    assert result.returncode == 2
    assert result.stderr == ("kevo-migrate: needs python3-distributed (dask.distributed), which is not installed; "
                             "install it with: apt install python3-distributed\n")
    assert result.stdout == ""
    assert sorted(p.name for p in tmp_path.iterdir()) == ["archive", "hidden"]


def test_without_dask_migrate_raises_before_anything_runs(tmp_path, no_dask):
    script = ("import sys\nfrom kevo.migrate import RunError, migrate\n"
              "try:\n    migrate(['archive'], 'out', report='run.jsonl')\n"
              "except RunError as failure:\n    print(failure)\n")
    (tmp_path / "archive").mkdir()
    result = subprocess.run([PYTHON, "-c", script], cwd=tmp_path, env=no_dask, capture_output=True, text=True, timeout=60)

    assert result.returncode == 0, result.stderr
    assert "apt install python3-distributed" in result.stdout
    assert sorted(p.name for p in tmp_path.iterdir()) == ["archive", "hidden"]
