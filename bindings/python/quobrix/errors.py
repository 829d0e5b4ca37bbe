"""Exceptions raised for the library's status codes."""
import errno as _errno

UDEV_RULE = "70-quobrix.rules"
UDEV_HELP = (
    f"Install the udev rule {UDEV_RULE} (from the SDK's packaging/ folder, or /usr/lib/udev/rules.d/ after a "
    f"package install) in /etc/udev/rules.d/, run 'sudo udevadm control --reload && sudo udevadm trigger', "
    f"replug the adapter and log in again (or join the plugdev group).")


class QuobrixError(OSError):
    """A failed call: code is the library's status code, text its text."""

    default_errno = _errno.EIO

    def __init__(self, code, text, what=""):
        message = f"{what}: {text} ({code})" if what else f"{text} ({code})"
        super().__init__(self.default_errno, message)
        self.code = code
        self.text = text

    def __str__(self):
        return self.strerror


class I2CNakError(QuobrixError):
    """The address or a data byte was not acknowledged."""
    default_errno = _errno.EREMOTEIO


class QuobrixTimeoutError(QuobrixError, TimeoutError):
    """No answer in time."""
    default_errno = _errno.ETIMEDOUT


class QuobrixPermissionError(QuobrixError, PermissionError):
    """The adapter could not be opened: most often the user lacks access."""
    default_errno = _errno.EACCES

    def __init__(self, code, text, what=""):
        super().__init__(code, text, what)
        self.strerror = f"{self.strerror}. {UDEV_HELP}"


class PecError(QuobrixError):
    """A packet error code (or another checksum) did not match."""
    default_errno = _errno.EBADMSG


class DeviceNotFoundError(QuobrixError):
    """No such adapter."""
    default_errno = _errno.ENODEV


class FirmwareError(QuobrixError):
    """The adapter's firmware is not the one this library needs."""


class LibraryNotFoundError(ImportError):
    """libquobrix could not be loaded."""


_NAK = {-44, -45}
_TIMEOUT = {-2, -9, -46, -47, -48, -49, -50, -51, -72}
_PEC = {-13, -73}


def error_class(code):
    if code in _NAK:
        return I2CNakError
    if code in _TIMEOUT:
        return QuobrixTimeoutError
    if code in _PEC:
        return PecError
    if code == -6:
        return QuobrixPermissionError
    if code == -12:
        return DeviceNotFoundError
    if code in (-29, -32):
        return FirmwareError
    return QuobrixError
