"""python3 -m kevo.migrate: the command line."""

import sys

if __name__ == "__main__":  # not when a local cluster's process imports this main module again
    from kevo.migrate.command import main

    sys.exit(main())
