"""Prints the cases of an end-to-end test program, one unittest name (Class.test_name) a line,
for the build to register each as a test of its own.

    python3 list_cases.py test_x.py
"""
import importlib.util
import os
import sys
import unittest


def cases(suite):
    for item in suite:
        if isinstance(item, unittest.TestSuite):
            yield from cases(item)
        else:
            yield item.id().split(".", 1)[1]


def main():
    path = os.path.abspath(sys.argv[1])
    sys.path.insert(0, os.path.dirname(path))
    found = importlib.util.spec_from_file_location(os.path.splitext(os.path.basename(path))[0], path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    names = list(cases(unittest.defaultTestLoader.loadTestsFromModule(module)))
    if not names:
        sys.exit("%s has no test cases" % path)
    print("\n".join(names))


if __name__ == "__main__":
    main()
