"""The GPIO pins of an adapter."""
from typing import Dict, List

from . import _values as v
from ._family import Family
from ._native import byte_buffer, check, library

MODES = {"in": 0, "out": 1, "pullup": 2, "pulldown": 3}


class Gpio(Family):
    """Pins 1 to 13: gpio[3] reads a level, gpio[3] = 1 drives it."""

    PINS = 13

    def _states(self) -> List[int]:
        buffer = byte_buffer(self.PINS)
        n = check(library().qbxGPIO_ReadState(self._h, self.PINS, buffer), "reading the pins")
        if n < self.PINS:
            raise OSError(f"the adapter sent {n} pin states")
        return [1 if b else 0 for b in bytes(buffer)[:self.PINS]]

    def _pin(self, pin) -> int:
        try:
            return v.integer("pin", pin, 1, self.PINS) - 1
        except ValueError as error:
            raise IndexError(str(error)) from None

    def __getitem__(self, pin: int) -> int:
        return self._states()[self._pin(pin)]

    def __setitem__(self, pin: int, level: int) -> None:
        states = self._states()  # the other pins keep their level
        states[self._pin(pin)] = 1 if level else 0
        check(library().qbxGPIO_WriteState(self._h, *states), "writing the pins")

    def read_all(self) -> List[int]:
        """The 13 levels, pin 1 first."""
        return self._states()

    def set_modes(self, modes: Dict[int, str]) -> None:
        """Pin functions from {pin: 'in'|'out'|'pullup'|'pulldown'}; pins not named become inputs."""
        functions = [0] * self.PINS
        for pin, mode in modes.items():
            functions[self._pin(pin)] = MODES[v.choice("mode", mode, list(MODES))]
        check(library().qbxGPIO_WriteControl(self._h, *functions), "setting the pin functions")
