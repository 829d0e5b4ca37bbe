"""Python functions the library calls back on its own threads."""
import sys
import traceback

from ._native import EVENT_CALLBACK


class EventCallback:
    """fn(channel, value) as a library event callback (c); an exception in fn is
    printed, as the library's thread cannot take it."""

    def __init__(self, fn):
        self.fn = fn
        self.c = EVENT_CALLBACK(self._call)

    def _call(self, channel, value):
        try:
            self.fn(channel, value)
        except Exception:  # a callback's fault must not reach the library's thread
            traceback.print_exc(file=sys.stderr)


# The callbacks the library holds, by handle and role: kept alive until the
# handle is closed, whichever object registered them.
_kept = {}


def keep(handle, role, callback):
    """Holds callback (or drops the one held, for None) for handle's role."""
    roles = _kept.setdefault(handle, {})
    if callback is None:
        roles.pop(role, None)
    else:
        roles[role] = callback


def forget(handle):
    """After handle closed: the library calls none of its callbacks any more."""
    _kept.pop(handle, None)
