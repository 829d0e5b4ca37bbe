import os
import subprocess
import sys
import textwrap

import pytest

# The package from this source tree, the library from QBX_LIBRARY (set by
# the build), two fast virtual adapters and one in its loader for the whole
# session, whatever QBX_VIRTUAL the caller had.
PACKAGE_ROOT = os.path.join(os.path.dirname(__file__), "..")
sys.path.insert(0, PACKAGE_ROOT)
SESSION_ADAPTERS = "PY000001:latency_us=0,PY000002:latency_us=0,PYLOADER:bsl:latency_us=0"
os.environ["QBX_VIRTUAL"] = SESSION_ADAPTERS
os.environ.setdefault("QBX_ASSUME", "no")


@pytest.fixture
def adapter():
    import quobrix
    with quobrix.open("PY000001") as q:
        yield q


@pytest.fixture
def run_python(tmp_path):
    """Runs a script in a fresh interpreter with its own virtual adapters (the
    library reads QBX_VIRTUAL once per process); returns its standard output."""

    def run(script, virtual):
        env = dict(os.environ, QBX_VIRTUAL=virtual, PYTHONPATH=PACKAGE_ROOT, HOME=str(tmp_path))
        done = subprocess.run([sys.executable, "-c", textwrap.dedent(script)], env=env, capture_output=True,
                              text=True, timeout=120)
        assert done.returncode == 0, done.stderr
        return done.stdout

    return run
