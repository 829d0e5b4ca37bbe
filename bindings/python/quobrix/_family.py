"""The base of the objects that give an adapter's channels (adapter.i2c, ...)."""


class Family:
    """One family of an open adapter's channels."""

    def __init__(self, adapter):
        self._adapter = adapter

    @property
    def _h(self):
        return self._adapter._live_handle()

    def __repr__(self):
        return f"<quobrix.{type(self).__name__} of {self._adapter.serial}>"
