"""Checks of the arguments that reach the library.

The library takes C ints and uses only their low bits, so a value out of
range would be cut silently there. Every public method checks its numbers
here and raises a ValueError that names the accepted range.
"""
import numbers

__all__ = ["integer", "number", "choice", "data_bytes"]


def integer(name, value, low, high):
    """value as an int in low..high; TypeError for a non-integer, ValueError out of range."""
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{name}: an integer from {_show(low)} to {_show(high)} (got {value!r})")
    value = int(value)
    if not low <= value <= high:
        raise ValueError(f"{name}: {_show(low)} to {_show(high)} (got {value})")
    return value


def number(name, value, low, high):
    """value as a float in low..high (NaN refused)."""
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name}: a number from {low:g} to {high:g} (got {value!r})")
    value = float(value)
    if not low <= value <= high:  # also false for NaN
        raise ValueError(f"{name}: {low:g} to {high:g} (got {value})")
    return value


def choice(name, value, allowed):
    """value when it is one of allowed, else a ValueError listing them."""
    if value not in allowed:
        raise ValueError(f"{name}: one of {', '.join(str(a) for a in allowed)} (got {value!r})")
    return value


def data_bytes(name, data, limit=None):
    """data (bytes-like, or a sequence of ints 0 to 255) as bytes, at most limit of them."""
    if isinstance(data, str):
        raise TypeError(f"{name}: bytes or a sequence of ints 0 to 255, not str (encode it first)")
    if isinstance(data, numbers.Integral):
        raise TypeError(f"{name}: bytes or a sequence of ints 0 to 255 (got the int {data})")
    try:
        data = bytes(data)
    except ValueError:
        raise ValueError(f"{name}: every byte 0 to 255") from None
    if limit is not None and len(data) > limit:
        raise ValueError(f"{name}: at most {limit} bytes (got {len(data)})")
    return data


def _show(value):
    return str(value)
