"""The ADC and the DACs of an adapter."""
import array
import collections
import time
from typing import Iterator, List, Optional, Sequence

from . import _stream
from . import _values as v
from ._family import Family
from ._native import byte_buffer, check, library

Samples = collections.namedtuple("Samples", "times volts")
Samples.__doc__ = """ADC samples: times in seconds from the start of the acquisition
(or of the stream), volts; NumPy float arrays when NumPy is installed, lists
otherwise."""

REFERENCES = {0: 3.3, 1: 2.5, 2: 1.5}  # index 3 is the external reference input
FULL_SCALE = 4095                     # 12-bit codes
MAX_SAMPLES = 65535                   # an acquisition
MAX_INTERVAL_US = 0xFFFFFF            # 24 bits


class Adc(Family):
    """The ADC: four channels of 12-bit codes; volts = code * reference / 4095."""

    def __init__(self, adapter):
        super().__init__(adapter)
        self._reference_index = 0
        self._reference = REFERENCES[0]

    @property
    def reference(self) -> float:
        """The reference in volts (3.3 until set_reference)."""
        return self._reference

    def set_reference(self, index: int, volts: Optional[float] = None) -> None:
        """Selects the reference: 0 the 3.3 V supply, 1 2.5 V, 2 1.5 V, 3 the
        external input (give its voltage as volts)."""
        index = v.integer("index", index, 0, 3)
        if index == 3:
            if volts is None:
                raise ValueError("volts: the external reference needs its voltage")
            reference = v.number("volts", volts, 0.1, 5.5)
        else:
            reference = REFERENCES[index]
        check(library().qbxADC_SetReference(self._h, index), "setting the ADC reference")
        self._reference_index, self._reference = index, reference

    def enable(self, channels: List[int]) -> None:
        """Switches on the channels listed (0 to 3) and the others off."""
        on = {v.integer("channel", c, 0, 3) for c in channels}
        check(library().qbxADC_Control(self._h, *(1 if c in on else 0 for c in range(4)), self._reference_index),
              "setting the ADC channels")

    def convert(self) -> List[int]:
        """One conversion: the code of every channel that is on, lowest channel first."""
        buffer = byte_buffer(62)
        n = check(library().qbxADC_ConvertAndRead(self._h, 62, buffer), "ADC conversion")
        raw = bytes(buffer)[1:n]
        return [raw[i] | raw[i + 1] << 8 for i in range(0, len(raw) - 1, 2)]

    def read_volts(self) -> List[float]:
        """One conversion in volts, every channel that is on, lowest first."""
        return [self.volts(code) for code in self.convert()]

    def volts(self, code: float) -> float:
        """A code in volts at the present reference."""
        return code * self._reference / FULL_SCALE

    def _interval(self, interval_us, rate):
        if rate is not None:
            rate = v.number("rate", rate, 1e6 / MAX_INTERVAL_US, 1e6)
            return max(1, round(1e6 / rate))
        return v.integer("interval_us", interval_us, 1, MAX_INTERVAL_US)

    def _start(self, samples, interval_us, trigger):
        lib = library()
        if trigger is None:
            check(lib.qbxADC_Acquire(self._h, interval_us, samples), "starting the acquisition")
        else:
            trigger = v.integer("trigger", trigger, 0, 255)
            check(lib.qbxADC_AcquireTriggered(self._h, interval_us, samples, trigger), "starting the acquisition")

    def _pieces(self, samples, interval_us, timeout):
        lib = library()
        h = self._h
        limit = timeout if timeout is not None else 2 + samples * interval_us / 1e6
        return _stream.pieces(h, _stream.QUEUE_ADC, lambda n, b: lib.qbxADC_GetData(h, 0, n, b),
                              lambda s: lib.qbxADC_GetStatus(h, s), samples, limit)

    def _to_volts(self, codes):
        if _stream._numpy is not None:
            return _stream._numpy.asarray(codes, dtype=_stream._numpy.float64) * (self._reference / FULL_SCALE)
        return [self.volts(c) for c in codes]

    def acquire(self, samples: int, interval_us: int = 1000, rate: Optional[float] = None,
                timeout: Optional[float] = None, trigger: Optional[int] = None) -> Sequence[int]:
        """samples codes (1 to 65535), one every interval_us (1 to 16777215) or
        at rate per second; started at once or by trigger (an adapter code). A
        NumPy uint16 array when NumPy is there, else an array('H')."""
        samples = v.integer("samples", samples, 1, MAX_SAMPLES)
        interval_us = self._interval(interval_us, rate)
        if timeout is not None:
            timeout = v.number("timeout", timeout, 0, 1e9)
        self._start(samples, interval_us, trigger)
        codes = array.array("H")
        for piece in self._pieces(samples, interval_us, timeout):
            codes.extend(piece)
        if len(codes) < samples:
            raise OSError(f"the adapter sent {len(codes)} of {samples} samples")
        return _stream._numpy.asarray(codes, dtype="uint16") if _stream._numpy is not None else codes

    def measure(self, samples: int, interval_us: int = 1000, rate: Optional[float] = None,
                timeout: Optional[float] = None, trigger: Optional[int] = None) -> Samples:
        """As acquire, in volts with the time of each sample: Samples(times, volts)."""
        codes = self.acquire(samples, interval_us, rate, timeout, trigger)
        return Samples(_stream.times(len(codes), self._interval(interval_us, rate) / 1e6), self._to_volts(codes))

    def stream(self, interval_us: int = 1000, rate: Optional[float] = None,
               duration: Optional[float] = None) -> Iterator[Samples]:
        """Samples without end (or for duration seconds), as Samples pieces in the
        order they arrive. Back-to-back acquisitions; each sample's time is its
        acquisition's start on the host clock plus its place in it. Stop by
        leaving the loop."""
        interval_us = self._interval(interval_us, rate)
        if duration is not None:
            duration = v.number("duration", duration, 0, 1e9)
        period = interval_us / 1e6
        start = time.monotonic()
        while duration is None or time.monotonic() - start < duration:
            n = MAX_SAMPLES
            if duration is not None:
                left = duration - (time.monotonic() - start)
                n = max(1, min(MAX_SAMPLES, int(-(-left // period))))
            t0 = time.monotonic() - start
            self._start(n, interval_us, None)
            taken = 0
            for piece in self._pieces(n, interval_us, None):
                yield Samples(_stream.times(len(piece), period, t0 + taken * period), self._to_volts(piece))
                taken += len(piece)
            if taken < n:
                raise OSError(f"the stream stopped: the adapter sent {taken} of {n} samples")


class Dac(Family):
    """The DAC outputs: channels 0 and 1 (a Vantorb board: 0 to 2), 8-bit codes."""

    def _channel(self, channel):
        top = 2 if self._adapter.controller == "Vantorb" else 1
        return v.integer("channel", channel, 0, top)

    def set(self, channel: int, code: int, mode: int = 0) -> None:
        """Sets an output to code (0 to 255); mode 0 to 15 is the DAC's operating mode."""
        check(library().qbxDACs_Write(self._h, self._channel(channel), v.integer("mode", mode, 0, 15),
                                      v.integer("code", code, 0, 255)), "setting the DAC")

    def set_voltage(self, channel: int, volts: float, reference: float = 3.3) -> int:
        """Sets an output to volts (0 to reference): the nearest code; returns it."""
        reference = v.number("reference", reference, 0.1, 5.5)
        code = round(v.number("volts", volts, 0, reference) / reference * 255)
        self.set(channel, code)
        return code
