"""The digital capture input of an adapter."""
import array
import collections

from . import _stream
from . import _values as v
from ._family import Family
from ._native import check, library

DigitalCapture = collections.namedtuple("DigitalCapture", "rate times levels")
DigitalCapture.__doc__ = """A digital capture: the sampling rate in Hz, each sample's time in
seconds from the start, and its level (0 or 1); NumPy arrays when NumPy is
installed, lists otherwise."""

MIN_RATE, MAX_RATE = 16, 262143
MAX_WORDS = 65535  # 16 samples a word


class Capture(Family):
    """Samples the capture input: capture.run(rate, duration_ms)."""

    def run(self, rate: int = 100000, duration_ms: int = 20) -> DigitalCapture:
        """Samples at rate (16 to 262143 Hz; the adapter takes a multiple of 4) for
        duration_ms (1 to 65535) milliseconds; at most 65535 x 16 samples."""
        rate = v.integer("rate", rate, MIN_RATE, MAX_RATE)
        duration_ms = v.integer("duration_ms", duration_ms, 1, 65535)
        # A multiple of 4 Hz, sampled every whole number of microseconds.
        period_us = 1000000 // (rate // 4 * 4)
        samples = duration_ms * 1000 // period_us
        words = (samples + 15) // 16  # the last word holds what is left
        if words > MAX_WORDS:
            raise ValueError(f"a capture holds at most {MAX_WORDS * 16} samples: duration_ms / the "
                             f"{period_us} us sample period is {samples}")
        lib = library()
        h = self._h
        rate = check(lib.qbxDigital_Capture(h, rate, duration_ms), "starting the capture")
        got = array.array("H")
        wanted = max(words, 1)
        for piece in _stream.pieces(h, _stream.QUEUE_CAPTURE, lambda n, b: lib.qbxDigital_GetData(h, n, b),
                                    lambda s: lib.qbxDigital_GetStatus(h, s), wanted, 2 + duration_ms / 1000):
            got.extend(piece)
        if len(got) < words:
            raise OSError(f"the adapter sent {len(got)} of {words} capture words")
        numpy = _stream._numpy
        if numpy is not None:  # 16 samples a word, the first in bit 0
            levels = numpy.unpackbits(numpy.asarray(got, dtype="<u2").view(numpy.uint8), bitorder="little")
        else:
            levels = [(word >> bit) & 1 for word in got for bit in range(16)]
        levels = levels[:samples]  # the last word's high bits lie past the duration
        return DigitalCapture(rate, _stream.times(len(levels), period_us * 1e-6), levels)
