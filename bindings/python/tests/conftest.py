import os
import sys

# The package from this source tree, the library from QBX_LIBRARY (set by
# the build), two fast virtual adapters and one in its loader for the whole
# session, whatever QBX_VIRTUAL the caller had.
sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
os.environ["QBX_VIRTUAL"] = "PY000001:latency_us=0,PY000002:latency_us=0,PYLOADER:bsl:rom_bsl=full:latency_us=0"
os.environ.setdefault("QBX_ASSUME", "no")
