"""The supply outputs, the PWM outputs and the frequency counter of an adapter."""
import collections
from typing import Callable, Optional

from . import _values as v
from ._events import EventCallback, keep
from ._family import Family
from ._native import EVENT_CALLBACK, check, library

PowerStatus = collections.namedtuple("PowerStatus", "v3v3 v5 adj fault")
PowerStatus.__doc__ = "The supplies: 3.3 V, 5 V and the adjustable output on (True) or off, and the fault flag."

COUNTER_DIVIDERS = (1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 14, 16, 20, 24, 28, 32, 40, 48, 56, 64)
ERR_TOO_MUCH_DATA = -30
POWER_CHANNEL = 5


class Power(Family):
    """The supply outputs: 3.3 V, 5 V and the adjustable one."""

    def status(self) -> PowerStatus:
        """Which supplies are on, and the fault flag."""
        bits = check(library().qbxPower_ReadStatus(self._h), "reading the supplies")
        return PowerStatus(*(bool(bits >> i & 1) for i in range(4)))

    def enable(self, v3v3: Optional[bool] = None, v5: Optional[bool] = None, adj: Optional[bool] = None) -> PowerStatus:
        """Switches the supplies named (True on, False off); the others keep their
        state. Returns the status after."""
        now = self.status()
        want = [now.v3v3 if v3v3 is None else bool(v3v3), now.v5 if v5 is None else bool(v5),
                now.adj if adj is None else bool(adj)]
        check(library().qbxPower_Enable(self._h, *(1 if w else 0 for w in want)), "switching the supplies")
        return self.status()

    def on_event(self, callback: Optional[Callable[[int], None]]) -> None:
        """Calls callback(value) on each power event of the adapter (on the
        library's thread); None stops the reporting."""
        wrapped = EventCallback(lambda channel, value: callback(value)) if callback else None
        check(library().qbxPower_Notify(self._h, 1 if callback else 0, wrapped.c if wrapped else EVENT_CALLBACK()),
              "power event reporting")
        keep(self._h, "power", wrapped)


class Pwm(Family):
    """The PWM outputs, set with the adapter's timer codes."""

    def configure(self, output: int, period: int, duty: int, mode: int = 0, input_divider: int = 0,
                  out_mode: int = 0, input_divider_ex: int = 0) -> None:
        """Output output (0 to 255): period and duty (the high time) in timer ticks
        (0 to 65535, compare registers 0 and 1); mode, input_divider, out_mode and
        input_divider_ex are timer codes (0 to 255)."""
        args = (v.integer("mode", mode, 0, 255), v.integer("output", output, 0, 255),
                v.integer("input_divider", input_divider, 0, 255), v.integer("period", period, 0, 0xFFFF),
                v.integer("out_mode", out_mode, 0, 255), v.integer("duty", duty, 0, 0xFFFF),
                v.integer("input_divider_ex", input_divider_ex, 0, 255))
        check(library().qbxPWM_Control(self._h, *args), "setting the PWM output")


class Counter(Family):
    """The frequency counter: counts of its input over a gate time."""

    def __init__(self, adapter):
        super().__init__(adapter)
        self._gate_ms, self._divider = 100, 1

    def configure(self, gate_ms: int = 100, divider: int = 1, enable: bool = True) -> None:
        """Gate time (1 to 255 ms) and input divider (one of COUNTER_DIVIDERS)."""
        gate_ms = v.integer("gate_ms", gate_ms, 1, 255)
        v.choice("divider", divider, COUNTER_DIVIDERS)
        check(library().qbxFEC_Configure(self._h, 1 if enable else 0, gate_ms, divider), "setting up the counter")
        library().qbxFEC_PurgeBuffer(self._h)
        self._gate_ms, self._divider = gate_ms, divider

    def count(self) -> int:
        """One count of the gate time (0 to 65535). OverflowError when the count
        overflowed (shorten the gate or raise the divider)."""
        n = library().qbxFEC_CountAndRead(self._h)
        if n == ERR_TOO_MUCH_DATA:
            raise OverflowError("the count overflowed: use a shorter gate or a larger divider")
        return check(n, "counting")

    def frequency(self) -> float:
        """The input frequency in Hz, from one count."""
        return self.count() * self._divider * 1000.0 / self._gate_ms
