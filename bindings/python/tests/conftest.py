import os
import sys

# The package from this source tree, the library from QBX_LIBRARY (set by
# the build), two fast virtual adapters for the whole session.
sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
os.environ.setdefault("QBX_VIRTUAL", "PY000001:latency_us=0,PY000002:latency_us=0,PYLOADER:bsl:latency_us=0")
os.environ.setdefault("QBX_ASSUME", "no")
