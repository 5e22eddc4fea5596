"""How every end-to-end test file ends: unittest's runner, with what CTest needs to
tell a skipped test from a passed one. A run in which a test was skipped (a tool
missing) exits with SKIP_CODE, which CTest reports as skipped; with QUORVIL_E2E_STRICT
set (as CI sets it) a skip is a failure instead, so a machine that lacks a tool cannot
pass for one that ran everything."""

import os
import sys
import unittest

# CTest's SKIP_RETURN_CODE for these tests (CMakeLists.txt).
SKIP_CODE = 77


def main():
    program = unittest.main(verbosity=2, exit=False)
    result = program.result
    if not result.wasSuccessful():
        sys.exit(1)
    if result.skipped:
        for test, why in result.skipped:
            print("skipped: %s: %s" % (test.id(), why))
        sys.exit(1 if os.environ.get("QUORVIL_E2E_STRICT") else SKIP_CODE)
    sys.exit(0)
