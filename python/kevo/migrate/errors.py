"""The two ways a migration ends before its pages are done."""


class UsageError(ValueError):
    """The migration was refused before anything ran: a wrong setting, no pages, two pages
    that would be written to one output, a report that would overwrite a page."""


class RunError(RuntimeError):
    """The migration could not run: the scheduler cannot be reached, a folder of the target
    cannot be made, the report cannot be written."""
